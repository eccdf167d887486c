// Status, authentication and socket error texts, and the composed texts of
// a client's or a creation's last error.
//
// Every table is searched front to back and the first equal code wins. The
// composed texts live in process-wide buffers that the next call of the
// family overwrites, on any thread.
#include "client/error_text.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/report.hpp"
#include "tolvar/client.h"

namespace {

// The codes are distinct, so the place of 17 between 13 and 14 does not change a lookup. 18 and 19
// have no row: clnt_sperrno answers "Unknown error code" for them, and clnt_sperror adds their s1
// and s2.
constexpr code_text status_texts[] = {
    {0, "Success"},
    {1, "Client can't encode arguments"},
    {2, "Client can't decode result"},
    {3, "Unable to send"},
    {4, "Unable to receive"},
    {5, "Timed out"},
    {6, "Incompatible versions of RPC"},
    {7, "Authentication error"},
    {8, "Program unavailable"},
    {9, "Program/version mismatch"},
    {10, "Procedure unavailable"},
    {11, "Server can't decode arguments"},
    {12, "Remote system error"},
    {13, "Unknown host"},
    {17, "Unknown protocol"},
    {14, "Port mapper failure"},
    {15, "Program not registered"},
    {16, "Failed (unspecified error)"},
    {20, "DLL not Initialized"},
    {21, "Blocking call in progress"},
    {22, "Blocking operation in progress"},
    {23, "Invalid client handle"},
    {24, "Call interrupted"},
    {25, "Port is already in use"},
    {26, "Call was cancelled"},
};

// Codes 1 to 100 have no row, so auth_stat_text answers null for them and clnt_sperror prints the
// bare number instead.
constexpr code_text auth_texts[] = {
    {0, "Authentication OK"},         {101, "Invalid client credential"},  {102, "Server rejected credential"},
    {103, "Invalid client verifier"}, {104, "Server rejected verifier"},   {105, "Client credential too weak"},
    {106, "Invalid server verifier"}, {107, "Failed (unspecified error)"},
};

// The numbers have gaps: 10072 to 10090, for example, lie inside the range that qk_winsockerrno
// searches but have no row, so 10072 comes out as "Error 10072".
constexpr code_text socket_texts[] = {
    {10004, "Call interupted"},
    {10009, "Bad file descriptor"},
    {10013, "Access conflict"},
    {10014, "Buffer too small"},
    {10022, "Socket is not bound"},
    {10024, "No more file descriptors"},
    {10035, "Operation cannot be scheduled"},
    {10036, "Blocking in progress"},
    {10037, "Cancel has already completed"},
    {10038, "Need a socket descriptor not file"},
    {10039, "Destination address required"},
    {10040, "Socket is larger than supported"},
    {10041, "Bad prototype for this socket"},
    {10042, "Unknown/unsupported options"},
    {10043, "Protocol is not supported"},
    {10044, "Socket type is not supported"},
    {10045, "MSG_OOB only works with type SOCK_STREAM"},
    {10046, "Protocol not supported with this socket"},
    {10047, "Address cannot be used with this socket"},
    {10048, "Address already in use"},
    {10049, "Address not available"},
    {10050, "Network/subsystem has failed"},
    {10051, "Network can't be reached"},
    {10052, "Connection must be reset"},
    {10053, "Aborted due to timeout/other failure"},
    {10054, "Connection reset by the remote side"},
    {10055, "No buffer space"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Socket has been shut down"},
    {10059, "Too many references"},
    {10060, "Time out"},
    {10061, "Connect request was refused"},
    {10062, "In loop"},
    {10063, "Name too long"},
    {10064, "Host is down"},
    {10065, "Host not reachable"},
    {10066, "Not empty"},
    {10067, "WSEPROCLIM"},
    {10068, " User error"},
    {10069, "WSAEDQUOT"},
    {10070, "WSAESTALE"},
    {10071, "WSAEREMOTE"},
    {10091, "System not ready"},
    {10092, "Version not supported"},
    {10093, "Not initialized"},
    {11001, "Authoritative answer host not found"},
    {11002, "Non authoritative Host not found"},
    {11003, "Non recoverable error"},
    {11004, "No data record of request type"},
};

// Shared by clnt_sperror and clnt_spcreateerror.
char composed[256];
// The last "Error %d" of qk_winsockerrno.
char unknown_socket_error[28];

// Appends to the composed buffer, cutting what does not fit.
void append(const char *format, ...) __attribute__((format(printf, 1, 2)));
void append(const char *format, ...) {
  size_t used = std::strlen(composed);
  // With 255 characters in the buffer only the terminator's byte is left, so there is nothing to
  // add. With 250 in use, vsnprintf below gets 6 bytes and writes at most 5 characters and the
  // terminator, so the text stays terminated however long the piece is.
  if (used + 1 >= sizeof composed) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(composed + used, sizeof composed - used, format, args);
  va_end(args);
}

// The number in a status field, read without assuming it names one of the
// statuses: a caller may hand in any 32-bit value.
int32_t code_of(const rpc_status &status) {
  int32_t code;
  std::memcpy(&code, &status, sizeof code);
  return code;
}

} // namespace

const char *auth_stat_text(int32_t reason) { return find_text(auth_texts, reason); }

const char *status_text(int32_t code) { return find_text(status_texts, code); }

// Any thread; the answer is a constant text.
TOLVAR_API const char *clnt_sperrno(rpc_status status) {
  // The fallback means that the answer is never null, which lets the composing functions below
  // pass it straight to "%s".
  const char *text = find_text(status_texts, code_of(status));
  return text ? text : "Unknown error code";
}

// Any thread; an unknown code's text lives in a buffer the next unknown code
// overwrites.
TOLVAR_API const char *qk_winsockerrno(int32_t code) {
  // Both bounds are inclusive, and 11004 is the last row. A code outside them, such as 5, skips
  // the search and becomes "Error 5".
  if (code >= 10000 && code <= 11004) {
    if (const char *text = find_text(socket_texts, code)) return text;
  }
  // The longest possible text, "Error -2147483648", takes 17 characters and a terminator, so it
  // fits the 28 bytes uncut.
  std::snprintf(unknown_socket_error, sizeof unknown_socket_error, "Error %d", static_cast<int>(code));
  return unknown_socket_error;
}

// A prefix too long for the buffer is cut, and with it whatever follows.
TOLVAR_API char *clnt_sperror(rpc_client *client, const char *prefix) {
  rpc_error error;
  // A null or unfinished handle needs no check here: clnt_geterr fills in invalid_client_error for
  // it, and the text then names the invalid handle.
  clnt_geterr(client, &error);
  // Starts a new text, since append only adds to what the buffer holds. A pointer answered by an
  // earlier call shows the new text from here on.
  composed[0] = '\0';
  append("%s: ", prefix ? prefix : "");
  const int32_t status = code_of(error.status);
  append("%s", clnt_sperrno(error.status));
  // s1 and s2 are printed as unsigned, so a stored -1 reads 4294967295. The further cast to
  // unsigned long below is what %lu expects, whether long has 32 or 64 bits.
  uint32_t first = static_cast<uint32_t>(error.s1);
  uint32_t second = static_cast<uint32_t>(error.s2);
  switch (status) {
  case RPC_STAT_CANT_SEND:
  case RPC_STAT_CANT_RECV:
    append("; %s", qk_winsockerrno(error.error_number));
    break;
  case RPC_STAT_VERS_MISMATCH:
  case RPC_STAT_PROG_VERS_MISMATCH:
    append("; low version = %lu, high version = %lu", static_cast<unsigned long>(first),
           static_cast<unsigned long>(second));
    break;
  case RPC_STAT_AUTH_ERROR:
    // A why of 106 gives "; why = Invalid server verifier", while a why of 50 has no row and gives
    // its number.
    if (const char *why = auth_stat_text(error.why))
      append("; why = %s", why);
    else
      append("; why = (unknown authentication error - %d)", static_cast<int>(error.why));
    break;
  default:
    // The cast turns a negative code into a large unsigned number, so one comparison catches codes
    // below 0 as well as those past the last status. Other statuses that reach this default, such
    // as a time-out, get no detail.
    if (static_cast<uint32_t>(status) > RPC_STAT_CANCELLED || status == 18 || status == 19)
      append("; s1 = %lu, s2 = %lu", static_cast<unsigned long>(first), static_cast<unsigned long>(second));
    break;
  }
  return composed;
}

// The argument is ignored, so the answer carries no prefix; clnt_pcreateerror gives its prefix to
// rpc_error_box instead.
TOLVAR_API char *clnt_spcreateerror(const char *) {
  const rpc_createerr *createerr = get_rpc_createerr();
  composed[0] = '\0';
  append("%s", clnt_sperrno(createerr->status));
  const int32_t status = code_of(createerr->status);
  // A creation refused for a null address has WSAEINVAL, 10022, so "; Socket is not bound" follows
  // the status text. For a portmapper failure the nested error holds a second RPC status, which is
  // looked up like the first.
  if (status == RPC_STAT_SYSTEM_ERROR)
    append("; %s", qk_winsockerrno(createerr->error.error_number));
  else if (status == RPC_STAT_PMAP_FAILURE)
    append("; %s", clnt_sperrno(createerr->error.status));
  return composed;
}

TOLVAR_API void clnt_perrno(rpc_status status) { qk_errorMsg(clnt_sperrno(status), "Client perror"); }

TOLVAR_API void clnt_perror(rpc_client *client, const char *prefix) {
  rpc_error error;
  clnt_geterr(client, &error);
  // rpc_error_box receives only the prefix, so both texts must be in place before it runs. For a
  // send or receive error, clnt_sperror calls qk_winsockerrno again and may rewrite the shared
  // "Error %d" buffer, but with the same number, so this pointer still shows the right text.
  rpc_error_box_socket_text = qk_winsockerrno(error.error_number);
  // The empty prefix still leaves ": " in front of the status text, as clnt_sperror writes the
  // separator in any case.
  rpc_error_box_rpc_text = clnt_sperror(client, "");
  rpc_error_box(prefix ? prefix : "");
}

TOLVAR_API void clnt_pcreateerror(const char *prefix) {
  // The socket text is set whatever the status is, whereas clnt_spcreateerror adds a socket error
  // only to a system error.
  rpc_error_box_socket_text = qk_winsockerrno(get_rpc_createerr()->error.error_number);
  rpc_error_box_rpc_text = clnt_spcreateerror("");
  rpc_error_box(prefix ? prefix : "");
}
