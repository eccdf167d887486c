/* The examples' clock on POSIX systems. */
#define _POSIX_C_SOURCE 200809L
#include <time.h>

#include "catalogue_service.h"

double catalogue_now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}
