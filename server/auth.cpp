// Checks of incoming credentials: AUTH_NONE passes, AUTH_UNIX is decoded and
// checked for consistency, AUTH_SHORT is refused, other flavors go to the
// handlers that the program registered with svc_auth_reg.
#include "server/auth.hpp"

#include <cstdio>
#include <cstring>

#include "tolvar/control.h"
#include "platform/os.hpp"
#include "runtime/task.hpp"
#include "server/socket_set.hpp"

namespace os = tolvar::os;

namespace tolvar::server {
namespace {

struct auth_entry {
  int32_t flavor;
  svc_auth_fn handler;
  auth_entry *next;
};

void reset_verifier(xprt_handle *xprt) {
  xprt->xp_reply_verf.flavor = AUTH_NONE;
  xprt->xp_reply_verf.length = 0;
}

auth_stat check_none(svc_request *, rpc_msg *) { return AUTH_OK; }

auth_stat check_short(svc_request *, rpc_msg *) { return AUTH_REJECTEDCRED; }

// Reads the body's words in place. A body shorter than what it announces is
// read as zeros past its end, so nothing outside the body is ever touched;
// the length check below then rejects it.
struct body_reader {
  const unsigned char *bytes;
  uint32_t length;
  uint32_t at = 0;

  uint32_t word() {
    uint32_t value = 0;
    if (at + 4 <= length) std::memcpy(&value, bytes + at, 4), value = os::ntohl(value);
    at += 4;
    return value;
  }
  void copy(char *to, uint32_t count) {
    uint32_t present = at < length ? length - at : 0;
    if (present > count) present = count;
    std::memcpy(to, bytes + at, present);
    std::memset(to + present, 0, count - present);
    at += (count + 3) & ~3u;
  }
};

auth_stat check_unix(svc_request *request, rpc_msg *message) {
  auto *cred = static_cast<unix_credential *>(request->req_decoded_cred);
  authsys_parms &parms = cred->parms;
  parms.machinename = cred->machinename;
  parms.gids = cred->gids;
  const opaque_auth &raw = message->call.cred;
  body_reader body{reinterpret_cast<const unsigned char *>(raw.body), raw.length};
  parms.stamp = body.word();
  uint32_t name_length = body.word();
  if (name_length > MAX_MACHINE_NAME) return AUTH_BADCRED;
  body.copy(cred->machinename, name_length);
  cred->machinename[name_length] = 0;
  parms.uid = int32_t(body.word());
  parms.gid = int32_t(body.word());
  uint32_t groups = body.word();
  if (groups > NGRPS) return AUTH_BADCRED;
  parms.gids_len = groups;
  for (uint32_t i = 0; i < groups; ++i) cred->gids[i] = int32_t(body.word());
  uint32_t rounded = (name_length + 3) & ~3u;
  if (raw.length < 20 + rounded + 4 * groups) {
    char caption[64];
    std::snprintf(caption, sizeof caption, "Bad authentication data %d-%d-%d", int(groups), int(rounded),
                  int(raw.length));
    qk_errorMsg(caption, "Authentication failed");
    return AUTH_BADCRED;
  }
  return AUTH_OK;
}

svc_auth_fn registered_handler(int32_t flavor) {
  rpc_task *task = tolvar::rpc_current_task;
  if (!task) return nullptr;
  library_lock lock;
  for (auto *entry = static_cast<auth_entry *>(task->auth_list); entry; entry = entry->next)
    if (entry->flavor == flavor) return entry->handler;
  return nullptr;
}

} // namespace

auth_stat authenticate(svc_request *request, rpc_msg *message) {
  request->req_cred = message->call.cred;
  reset_verifier(request->req_xprt);
  switch (int32_t(message->call.cred.flavor)) {
  case AUTH_NONE:
    return check_none(request, message);
  case AUTH_UNIX:
    return check_unix(request, message);
  case AUTH_SHORT:
    return check_short(request, message);
  default:
    svc_auth_fn handler = registered_handler(message->call.cred.flavor);
    return handler ? handler(request, message) : AUTH_REJECTEDCRED;
  }
}

uint32_t reason_on_wire(auth_stat why) {
  const auto number = static_cast<uint32_t>(why);
  const rpc_task *task = tolvar::rpc_current_task;
  return task && task->standard_auth_reasons && number >= 101 && number <= 107 ? number - 100 : number;
}

} // namespace tolvar::server

using namespace tolvar::server;

// Without a task there is nowhere to keep a handler: -1, as when memory is
// short. The list is changed under the library lock, since request threads
// read it.
int32_t svc_auth_reg(int32_t flavor, svc_auth_fn handler) {
  if (flavor == AUTH_NONE || flavor == AUTH_UNIX || flavor == AUTH_SHORT) return 1;
  rpc_task *task = tolvar::rpc_current_task;
  if (!task) return -1;
  if (registered_handler(flavor)) return 1;
  auto *entry = static_cast<auth_entry *>(os::calloc(1, sizeof(auth_entry)));
  if (!entry) return -1;
  entry->flavor = flavor;
  entry->handler = handler;
  library_lock lock;
  entry->next = static_cast<auth_entry *>(task->auth_list);
  task->auth_list = entry;
  return 0;
}
