/* Tolvar classic names: everything a classic ONC RPC program includes. */
#ifndef TOLVAR_CLASSIC_RPC_RPC_H
#define TOLVAR_CLASSIC_RPC_RPC_H

#include "types.h"
#include "xdr.h"
#include "auth.h"
#include "auth_unix.h"
#include "clnt.h"
#include "rpc_msg.h"
#include "svc.h"
#include "pmap_prot.h"
#include "pmap_clnt.h"

#endif
