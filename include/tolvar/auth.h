/* Tolvar: auth. */
#ifndef TOLVAR_AUTH_H
#define TOLVAR_AUTH_H

#include "tolvar/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
