/* The benchmark program, shared by every server and client of the harness
 * (ours, libtirpc's and the plain-socket ones). Plain C so that all of them
 * include it; every layout is XDR. */
#ifndef TOLVAR_BENCH_PROTOCOL_H
#define TOLVAR_BENCH_PROTOCOL_H

#include <string.h>

#define BENCH_PROGRAM 0x20051299u
#define BENCH_VERSION 1u

/* NULL: no arguments, no results. */
#define BENCH_PROC_NULL 0u
/* BYTES: arguments opaque data<BENCH_BYTES_MAX>; results unsigned int length. */
#define BENCH_PROC_BYTES 1u
/* SLEEP: no arguments; the server sleeps 1 ms, then replies without results. */
#define BENCH_PROC_SLEEP 2u
/* ADD: arguments int a, int b; results int a + b (fixed-size both ways). */
#define BENCH_PROC_ADD 3u
/* READ, shaped like NFS's: arguments four unsigned ints (file, offset high,
 * offset low, count: 16 bytes); results opaque data<BENCH_BYTES_MAX> of count
 * bytes. */
#define BENCH_PROC_READ 4u
#define BENCH_READ_ARGS 16u

/* The procedure a command line names: null, add, bytes, read or sleep. */
static inline unsigned bench_procedure(const char *name) {
  static const struct {
    const char *name;
    unsigned number;
  } names[] = {
      {"add", BENCH_PROC_ADD}, {"bytes", BENCH_PROC_BYTES}, {"read", BENCH_PROC_READ}, {"sleep", BENCH_PROC_SLEEP}};
  for (unsigned i = 0; i < sizeof names / sizeof names[0]; i++)
    if (strcmp(name, names[i].name) == 0) return names[i].number;
  return BENCH_PROC_NULL;
}

#define BENCH_BYTES_MAX (2u * 1024u * 1024u)

/* On the wire, a call with AUTH_NONE is 40 bytes of header before its
 * arguments and an accepted reply 24 bytes before its results. */
#define BENCH_CALL_HEADER 40u
#define BENCH_REPLY_HEADER 24u

#endif
