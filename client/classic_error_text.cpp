// The error texts in the forms of the classic libraries, for programs built
// through the classic names: "RPC: " before a status, the prefix before a
// creation failure, a system error as the C library words it, and printed
// on the standard error rather than shown as the library's report.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/error_text.hpp"
#include "tolvar/client.h"

namespace {

// What a classic program's strerror says for the socket errors a call can
// end with, so that its texts read the same on every platform (the library
// keeps Winsock's numbers on POSIX as well).
constexpr code_text socket_error_texts[] = {
    {0, "Success"},
    {10004, "Interrupted system call"},
    {10009, "Bad file descriptor"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Resource temporarily unavailable"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Protocol not available"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol"},
    {10048, "Address already in use"},
    {10049, "Cannot assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Transport endpoint is already connected"},
    {10057, "Transport endpoint is not connected"},
    {10058, "Cannot send after transport endpoint shutdown"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
};

const char *system_error_text(int32_t code) {
  const char *text = find_text(socket_error_texts, code);
  return text ? text : qk_winsockerrno(code); // Winsock's own text, or "Error <code>"
}

int32_t code_of(const rpc_status &status) {
  int32_t code;
  std::memcpy(&code, &status, sizeof code);
  return code;
}

// The status text without "RPC: ". The classic wording differs from the
// library's own in two texts; 18 and 19 have none.
const char *bare_status_text(int32_t code) {
  if (code == RPC_STAT_CANT_ENCODE_ARGS) return "Can't encode arguments";
  if (code == RPC_STAT_CANT_DECODE_RES) return "Can't decode result";
  const char *text = status_text(code);
  return text ? text : "(unknown error code)";
}

// A thread's composed text; a prefix too long for it is cut, and with it
// whatever follows.
struct composer {
  char *text;
  size_t size;
  void append(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    size_t used = std::strlen(text);
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + used, size - used, format, args);
    va_end(args);
  }
};

thread_local char status_buffer[64];
thread_local char error_buffer[512];
thread_local char create_buffer[512];

composer begin(char (&buffer)[512], const char *prefix) {
  buffer[0] = '\0';
  composer c{buffer, sizeof buffer};
  if (prefix) c.append("%s: ", prefix);
  return c;
}

} // namespace

// Any thread; the text lives in the thread's buffer.
TOLVAR_API char *clnt_classic_sperrno(rpc_status status) {
  std::snprintf(status_buffer, sizeof status_buffer, "RPC: %s", bare_status_text(code_of(status)));
  return status_buffer;
}

TOLVAR_API char *clnt_classic_sperror(rpc_client *client, const char *prefix) {
  rpc_error error;
  std::memset(&error, 0, sizeof error);
  clnt_geterr(client, &error);
  composer c = begin(error_buffer, prefix);
  const int32_t status = code_of(error.status);
  c.append("RPC: %s", bare_status_text(status));
  switch (status) {
  case RPC_STAT_CANT_SEND:
  case RPC_STAT_CANT_RECV:
    c.append("; errno = %s", system_error_text(error.error_number));
    break;
  case RPC_STAT_VERS_MISMATCH:
  case RPC_STAT_PROG_VERS_MISMATCH:
    c.append("; low version = %lu, high version = %lu", static_cast<unsigned long>(error.low_version),
             static_cast<unsigned long>(error.high_version));
    break;
  case RPC_STAT_AUTH_ERROR:
    if (const char *why = auth_stat_text(error.why))
      c.append("; why = %s", why);
    else
      c.append("; why = (unknown authentication error - %d)", static_cast<int>(error.why));
    break;
  default:
    if (!status_text(status))
      c.append("; s1 = %lu, s2 = %lu", static_cast<unsigned long>(static_cast<uint32_t>(error.s1)),
               static_cast<unsigned long>(static_cast<uint32_t>(error.s2)));
    break;
  }
  return error_buffer;
}

TOLVAR_API char *clnt_classic_spcreateerror(const char *prefix) {
  const rpc_createerr *createerr = get_rpc_createerr();
  composer c = begin(create_buffer, prefix);
  const int32_t status = code_of(createerr->status);
  c.append("RPC: %s", bare_status_text(status));
  if (status == RPC_STAT_PMAP_FAILURE)
    c.append(" - %s", bare_status_text(code_of(createerr->error.status)));
  else if (status == RPC_STAT_SYSTEM_ERROR)
    c.append(" - %s", system_error_text(createerr->error.error_number));
  return create_buffer;
}

TOLVAR_API void clnt_classic_perrno(rpc_status status) { std::fprintf(stderr, "%s\n", clnt_classic_sperrno(status)); }

TOLVAR_API void clnt_classic_perror(rpc_client *client, const char *prefix) {
  std::fprintf(stderr, "%s\n", clnt_classic_sperror(client, prefix));
}

TOLVAR_API void clnt_classic_pcreateerror(const char *prefix) {
  std::fprintf(stderr, "%s\n", clnt_classic_spcreateerror(prefix));
}
