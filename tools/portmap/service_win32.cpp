// The Windows service over the Service Control Manager (advapi32).
#include <cstdio>

#include "server.hpp"
#include "service.hpp"
#include "system.hpp"

namespace portmap::service {

namespace {

constexpr const char *display_name = "Tolvar portmapper (ONC RPC program 100000)";

// Shared between run, service_main and on_control, because the manager's entry points have fixed
// signatures: run leaves the settings here and picks up the exit status after the service has
// stopped.
SERVICE_STATUS_HANDLE status_handle = nullptr;
SERVICE_STATUS status = {};
settings service_settings;
int service_exit = 0;

// Stop and shutdown are accepted only while running, so none arrives halfway through the start.
// The checkpoint grows with each pending report and is 0 otherwise: start pending gives 1, running
// 0, stop pending 1, stopped 0. wait_hint is in milliseconds.
void report(DWORD state, DWORD exit_code = NO_ERROR, DWORD wait_hint = 0) {
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exit_code;
  status.dwWaitHint = wait_hint;
  status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : status.dwCheckPoint + 1;
  if (status_handle) SetServiceStatus(status_handle, &status);
}

// Runs on the manager's thread for the service: a stop is a request that
// the serving loop sees at once.
DWORD WINAPI on_control(DWORD control, DWORD, void *, void *) {
  switch (control) {
  case SERVICE_CONTROL_STOP:
  case SERVICE_CONTROL_SHUTDOWN:
    // Reported before the stop is requested; the other way round, service_main could report the
    // service stopped first and this would then set it back to pending.
    report(SERVICE_STOP_PENDING, NO_ERROR, 5000);
    sys::request_stop();
    return NO_ERROR;
  case SERVICE_CONTROL_INTERROGATE:
    report(status.dwCurrentState);
    return NO_ERROR;
  default:
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI service_main(DWORD, char **) {
  status_handle = RegisterServiceCtrlHandlerExA(name, on_control, nullptr);
  if (!status_handle) return;
  // The hint covers the check of the saved mappings, which may take 10 seconds before the service
  // reports itself running. Raising that budget past 15 seconds means raising this too.
  report(SERVICE_START_PENDING, NO_ERROR, 15000);
  // If the start fails, the callback is not called and the state goes from start pending straight
  // to stopped.
  service_exit = run_portmapper(service_settings, [] { report(SERVICE_RUNNING); });
  report(SERVICE_STOPPED, service_exit == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR);
}

std::string quoted(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Reads the thread's last error, so call it before any other system call, closing handles
// included, can overwrite it.
int failed(const char *what) {
  std::fprintf(stderr, "%s: %s: error %lu\n", program_name, what, static_cast<unsigned long>(GetLastError()));
  return 1;
}

} // namespace

bool supported() { return true; }

// Stores the options in the service's command line, so changing them means installing again. The
// service is not started here, only at the next boot or by hand.
int install(const std::vector<std::string> &options) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  // A path that does not fit is cut and the buffer's size returned, so a length equal to MAX_PATH
  // is a failure too.
  if (length == 0 || length >= sizeof path) return failed("cannot find its own program file");
  std::string command = quoted(path) + " --service";
  // appended piece by piece: GCC 12 at -O2 and above takes `" " + quoted(option)`
  // (an insert at the front of a temporary) for an overlapping copy (-Wrestrict)
  for (const std::string &option : options) {
    command += ' ';
    command += quoted(option);
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (!manager) return failed("cannot open the service manager");
  SC_HANDLE service =
      CreateServiceA(manager, name, display_name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                     SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!service) {
    int status = failed("cannot create the service");
    CloseServiceHandle(manager);
    return status;
  }
  std::printf("%s: installed as the service %s; start it with: sc start %s\n", program_name, name, name);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}

int uninstall() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return failed("cannot open the service manager");
  SC_HANDLE service = OpenServiceA(manager, name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  if (!service) {
    int status = failed("no such service");
    CloseServiceHandle(manager);
    return status;
  }
  SERVICE_STATUS current;
  // Fails when the service is not running, and then there is nothing to wait for. A service still
  // running after the wait is only marked for deletion and goes once it has stopped and its
  // handles are closed.
  if (ControlService(service, SERVICE_CONTROL_STOP, &current)) {
    // bounded: ten seconds for the loop to finish
    for (int i = 0; i < 100 && QueryServiceStatus(service, &current) && current.dwCurrentState != SERVICE_STOPPED; ++i)
      Sleep(100);
  }
  int result = DeleteService(service) ? 0 : failed("cannot remove the service");
  if (result == 0) std::printf("%s: service %s removed\n", program_name, name);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

// The dispatcher call blocks until the service has stopped, while service_main runs on another
// thread; it fails at once when the program was started from a console. The table ends with the
// null entry.
int run(const settings &config) {
  service_settings = config;
  char service_name[] = "tolvar-portmap";
  SERVICE_TABLE_ENTRYA table[] = {{service_name, service_main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) return failed("not started by the service manager");
  return service_exit;
}

} // namespace portmap::service
