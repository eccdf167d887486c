/* Tolvar: pmap. */
#ifndef TOLVAR_PMAP_H
#define TOLVAR_PMAP_H

#include "tolvar/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
