/* Tolvar: xdr. */
#ifndef TOLVAR_XDR_H
#define TOLVAR_XDR_H

#include "tolvar/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
