/* Tolvar classic names: the indirect call's arguments and results, which
 * are Tolvar's call_args and call_result (their members keep Tolvar's
 * names). */
#ifndef TOLVAR_CLASSIC_RPC_PMAP_RMT_H
#define TOLVAR_CLASSIC_RPC_PMAP_RMT_H

#include "pmap_clnt.h"

#define rmtcallargs call_args
#define rmtcallres call_result

#endif
