/* Tolvar: client. */
#ifndef TOLVAR_CLIENT_H
#define TOLVAR_CLIENT_H

#include "tolvar/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
