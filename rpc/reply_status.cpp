// From a decoded reply to the status and detail of a client call.
#include "rpc/message.hpp"

namespace {

rpc_status accepted_status(accept_stat stat) {
  switch (stat) {
  case SUCCESS:
    return RPC_STAT_SUCCESS;
  case PROG_UNAVAIL:
    return RPC_STAT_PROG_UNAVAIL;
  case PROG_MISMATCH:
    return RPC_STAT_PROG_VERS_MISMATCH;
  case PROC_UNAVAIL:
    return RPC_STAT_PROC_UNAVAIL;
  case GARBAGE_ARGS:
    return RPC_STAT_CANT_DECODE_ARGS;
  case SYSTEM_ERR:
    return RPC_STAT_SYSTEM_ERROR;
  }
  return RPC_STAT_FAILED;
}

void accepted_error(const accepted_reply &reply, rpc_error *error) {
  error->status = accepted_status(reply.stat);
  if (reply.stat == PROG_MISMATCH) {
    error->low_version = reply.mismatch_info.low;
    error->high_version = reply.mismatch_info.high;
  } else if (error->status == RPC_STAT_FAILED) {
    error->s1 = MSG_ACCEPTED;
    error->s2 = reply.stat;
  }
}

// The library numbers the authentication reasons 101 to 107; standard peers
// send 1 to 7, which mean nothing in that numbering, so they are read as the
// same reasons.
int32_t library_reason(uint32_t sent) {
  return sent >= 1 && sent <= 7 ? static_cast<int32_t>(sent + 100) : static_cast<int32_t>(sent);
}

void rejected_error(const rejected_reply &reply, rpc_error *error) {
  switch (reply.stat) {
  case RPC_MISMATCH:
    error->status = RPC_STAT_VERS_MISMATCH;
    error->low_version = reply.mismatch_info.low;
    error->high_version = reply.mismatch_info.high;
    return;
  case AUTH_ERROR:
    error->status = RPC_STAT_AUTH_ERROR;
    error->why = library_reason(static_cast<uint32_t>(reply.why));
    // the number as it came, so that a caller can tell the server's numbering
    error->s2 = static_cast<int32_t>(reply.why);
    return;
  }
  error->status = RPC_STAT_FAILED;
  error->s1 = MSG_DENIED;
  error->s2 = reply.stat;
}

} // namespace

void reply_to_rpc_error(const rpc_msg *msg, rpc_error *error) {
  switch (msg->reply.stat) {
  case MSG_ACCEPTED:
    accepted_error(msg->reply.accepted, error);
    return;
  case MSG_DENIED:
    rejected_error(msg->reply.rejected, error);
    return;
  }
  error->status = RPC_STAT_FAILED;
  error->s1 = msg->reply.stat;
}
