// The interrupt socket: a non-blocking UDP socket connected to itself. Any
// thread sends it one byte, W to make svc_run re-read the registered set, D
// to stop it; svc_run waits on it along with the registered sockets.
#include <atomic>
#include <cstring>

#include "tolvar/control.h"
#include "tolvar/server.h"
#include "platform/os.hpp"
#include "runtime/host.hpp"
#include "runtime/report.hpp"
#include "server/interrupt.hpp"
#include "server/socket_set.hpp"

namespace os = tolvar::os;
using namespace tolvar::server;

namespace {

std::atomic<SOCKET> interrupt_socket{INVALID_SOCKET};
// A wake byte was sent that no reader of the interrupt socket has read yet.
std::atomic<bool> wake_sent{false};

constexpr char wake_byte = 'W';
constexpr char stop_byte = 'D';

SOCKET fail(SOCKET s) {
  os::closesocket(s);
  return INVALID_SOCKET;
}

bool send_interrupt(char byte) {
  int sent;
  {
    library_lock lock;
    SOCKET s = interrupt_socket.load();
    sent = s == INVALID_SOCKET ? SOCKET_ERROR : os::send(s, &byte, 1, MSG_DONTROUTE);
  }
  if (sent == 1) return true;
  tolvar::rpc_report("sxn_send error: svc_mt_interrupt");
  return false;
}

} // namespace

namespace {

// A socket that fails half way is closed rather than left open.
SOCKET make_interrupt_socket() {
  SOCKET s = os::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  u_long on = 1;
  if (os::ioctlsocket(s, FIONBIO, &on) != 0) return fail(s);
  sockaddr_in address;
  if (get_myaddress(&address) != 1) return fail(s);
  address.sin_port = 0;
  if (bind_socket(s, &address) != 0) return fail(s);
  sockaddr_in bound;
  int length = sizeof bound;
  if (os::getsockname(s, reinterpret_cast<sockaddr *>(&bound), &length) != 0) return fail(s);
  sockaddr_in self;
  std::memset(&self, 0, sizeof self);
  self.sin_family = AF_INET;
  self.sin_port = bound.sin_port;
  self.sin_addr = bound.sin_addr;
  if (os::connect(s, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0) return fail(s);
  return s;
}

} // namespace

SOCKET svc_mt_interrupt_create() {
  SOCKET s = make_interrupt_socket();
  if (s != INVALID_SOCKET) {
    interrupt_socket.store(s);
    wake_sent.store(false);
  }
  return s;
}

namespace tolvar::server {

SOCKET renew_interrupt_socket(bool close_previous) {
  SOCKET s = make_interrupt_socket();
  if (s == INVALID_SOCKET) return s;
  // under the lock, so that no wake byte is being sent on the old socket
  library_lock lock;
  SOCKET previous = interrupt_socket.exchange(s);
  wake_sent.store(false); // a byte still queued on the previous socket wakes nobody
  if (close_previous && previous != INVALID_SOCKET) os::closesocket(previous);
  return s;
}

void wake_loop() {
  if (!wake_sent.exchange(true) && !send_interrupt(wake_byte)) wake_sent.store(false);
}

} // namespace tolvar::server

void svc_mt_interrupt(int32_t kind) { send_interrupt(kind == 1 ? wake_byte : stop_byte); }

int32_t svc_mt_check_interrupt(socket_set *set) {
  SOCKET s = interrupt_socket.load();
  if (s == INVALID_SOCKET || !svc_fd_isset(s, set)) return 1;
  char buffer[256];
  std::memset(buffer, 0, sizeof buffer);
  int32_t answer = 1;
  while (os::recv(s, buffer, sizeof buffer, 0) > 0)
    if (std::memchr(buffer, stop_byte, sizeof buffer)) {
      answer = 2;
      break;
    }
  // what was sent before this point has been read: the next wake is sent
  wake_sent.store(false);
  return answer;
}

SOCKET svc_mt_getsocket() { return interrupt_socket.load(); }
