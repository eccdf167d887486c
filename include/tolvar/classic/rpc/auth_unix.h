/* Tolvar classic names: the AUTH_UNIX credential. */
#ifndef TOLVAR_CLASSIC_RPC_AUTH_UNIX_H
#define TOLVAR_CLASSIC_RPC_AUTH_UNIX_H

#include "auth.h"

/* The library's typedef covers only the bare name; this macro makes struct authunix_parms reach
   the same record. */
#define authunix_parms authsys_parms
#define aup_time stamp
#define aup_machname machinename
#define aup_uid uid
#define aup_gid gid
#define aup_len gids_len
#define aup_gids gids
#define xdr_authsys_parms xdr_authunix_parms

#endif
