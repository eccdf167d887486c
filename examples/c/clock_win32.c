/* The examples' clock on Windows. */
#include "catalogue_service.h"

/* Ticks divided by ticks per second: 5000000 at 10000000 gives 500 ms. */
double catalogue_now_ms(void) {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return (double)count.QuadPart * 1000.0 / (double)frequency.QuadPart;
}
