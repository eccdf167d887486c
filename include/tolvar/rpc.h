/* Tolvar: the whole interface in one include. */
#ifndef TOLVAR_RPC_H
#define TOLVAR_RPC_H

#include "tolvar/version.h"
#include "tolvar/platform.h"
#include "tolvar/control.h"
#include "tolvar/xdr.h"
#include "tolvar/auth.h"
#include "tolvar/client.h"
#include "tolvar/async.h"
#include "tolvar/pmap.h"
#include "tolvar/server.h"

#endif
