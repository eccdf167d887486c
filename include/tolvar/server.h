/* Tolvar: server. */
#ifndef TOLVAR_SERVER_H
#define TOLVAR_SERVER_H

#include "tolvar/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
