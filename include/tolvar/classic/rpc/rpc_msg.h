/* Tolvar classic names: call and reply messages. The message records and
 * their enumerations keep their tags and values; the member names are
 * mapped. The results of an accepted reply (ar_results) are Tolvar's
 * accepted_results, whose members are object and filter. */
#ifndef TOLVAR_CLASSIC_RPC_RPC_MSG_H
#define TOLVAR_CLASSIC_RPC_RPC_MSG_H

#include "auth.h"

#define RPC_SERVICE_PORT 2048

#define rm_xid xid
#define rm_direction mtype
#define rm_call call
#define rm_reply reply
#define acpted_rply reply.accepted
#define rjcted_rply reply.rejected

#define cb_rpcvers rpcvers
#define cb_prog prog
#define cb_vers vers
#define cb_proc proc
#define cb_cred cred
#define cb_verf verf

#define rp_stat stat
#define rp_acpt accepted
#define rp_rjct rejected

#define ar_verf verf
#define ar_stat stat
#define ar_results results
#define ar_vers mismatch_info

#define rj_stat stat
#define rj_vers mismatch_info
#define rj_why why

#endif
