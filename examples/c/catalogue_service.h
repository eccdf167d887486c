/* The catalogue's dispatch routine and the helpers its programs share. */
#ifndef CATALOGUE_SERVICE_H
#define CATALOGUE_SERVICE_H

#include <stdio.h>

#include "catalogue.h"

/* Serves one call of the catalogue program; prints a line about it. */
void catalogue_dispatch(svc_request *request, xprt_handle *xprt);

/* The routine catalogue_serve_setup registers: catalogue_dispatch unless a
 * program puts one of its own (which normally calls catalogue_dispatch). */
void catalogue_set_dispatch(svc_dispatch_fn dispatch);

/* Makes the UDP and TCP transports and registers the program on both, with
 * the portmapper when use_portmapper is nonzero (otherwise only here).
 * Prints "udp port N" and "tcp port N". 1 on success. */
int catalogue_serve_setup(int use_portmapper);

/* Undoes the registrations of catalogue_serve_setup. */
void catalogue_serve_cleanup(void);

/* Prints a reading as name=... values=[...] tags=[...]. */
void catalogue_print(FILE *out, const catalogue_reading *reading);

/* A steady clock in milliseconds, for timing calls (clock_posix.c or
 * clock_win32.c). */
double catalogue_now_ms(void);

/* 1 when both readings hold the same name, values and tags. */
int catalogue_equal(const catalogue_reading *a, const catalogue_reading *b);

#endif
