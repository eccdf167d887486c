/* Tolvar: the whole interface in one include. */
#ifndef TOLVAR_RPC_H
#define TOLVAR_RPC_H

#include "version.h"
#include "platform.h"
#include "control.h"
#include "xdr.h"
#include "auth.h"
#include "client.h"
#include "async.h"
#include "pmap.h"
#include "server.h"

#endif
