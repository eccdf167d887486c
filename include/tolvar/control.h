/* Tolvar: control. */
#ifndef TOLVAR_CONTROL_H
#define TOLVAR_CONTROL_H

#include "tolvar/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
