/* Tolvar: XDR streams and filters.
 *
 * A stream is a handle with a table of eight operations; a filter is one
 * routine per data type that encodes, decodes or frees an object through
 * those operations, whatever the medium behind them (a memory buffer, a
 * record-marked byte stream, a C runtime file).
 *
 * Every item on the wire is a whole number of four-byte units, most
 * significant byte first. Filters answer 1 (success) or 0 (failure).
 * Objects a decode allocates come from the library's heap and are released
 * by a free pass with the same filter (xdr_free).
 */
#ifndef TOLVAR_XDR_H
#define TOLVAR_XDR_H

#include <stdio.h>

#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The mark of exports that a program may define itself (the filters named
 * after fixed-width types, below). Programs see them without an import
 * mark, so that a definition of their own replaces the library's without a
 * conflict on Windows; calls from programs that define none go through the
 * import library as usual. */
#if defined(TOLVAR_BUILDING)
#define TOLVAR_REPLACEABLE_API TOLVAR_API
#else
#define TOLVAR_REPLACEABLE_API
#endif

/* The direction of a stream. Any other value makes the filters fail. */
typedef enum xdr_op TOLVAR_ENUM_BASE { XDR_OP_ENCODE = 0, XDR_OP_DECODE = 1, XDR_OP_FREE = 2 } xdr_op;

struct xdr_stream_ops;

/* The stream handle. It belongs to the caller; the creating routine fills it
 * in and the destroy operation releases only what the stream kind allocated.
 * public_data is the owner's; the other fields are the stream kind's. */
typedef struct xdr_stream {
  xdr_op op;
  const struct xdr_stream_ops *ops;
  void *public_data;
  void *private_data;
  void *base;
  int32_t remaining;
} xdr_stream;

/* The operations of a stream kind, in slot order. get_pos answers
 * 0xFFFFFFFF when the stream has no position. inline_ hands out count
 * contiguous bytes of the stream's own buffer (already consumed on decode,
 * reserved on encode) or null, in which case nothing was consumed; the
 * bytes need not be aligned. */
typedef struct xdr_stream_ops {
  int32_t (*get_long)(xdr_stream *xdrs, int32_t *value);
  int32_t (*put_long)(xdr_stream *xdrs, const int32_t *value);
  int32_t (*get_bytes)(xdr_stream *xdrs, char *buffer, uint32_t count);
  int32_t (*put_bytes)(xdr_stream *xdrs, const char *buffer, uint32_t count);
  uint32_t (*get_pos)(xdr_stream *xdrs);
  int32_t (*set_pos)(xdr_stream *xdrs, uint32_t position);
  char *(*inline_)(xdr_stream *xdrs, int32_t count);
  void (*destroy)(xdr_stream *xdrs);
} xdr_stream_ops;

/* A filter: the stream and the object's address. The type is variadic so
 * that every filter of this header, xdr_string with its third argument
 * included, converts to it with a plain cast, (xdr_proc)xdr_int, without
 * warnings in C and C++; filters are ordinary C functions and are called
 * through this type with exactly the arguments they declare. */
typedef int32_t (*xdr_proc)(xdr_stream *xdrs, void *object, ...);

/* One arm of a discriminated union; a table ends with a null filter. */
typedef struct xdr_union_arm {
  int32_t value;
  xdr_proc filter;
} xdr_union_arm;

/* Counted bytes of at most 1024 (xdr_netobj). */
typedef struct netobj {
  uint32_t length;
  char *bytes;
} netobj;

#define XDR_NETOBJ_MAX 1024u

/* Read and write routines of a record stream: move up to count bytes
 * between the owner's connection and buffer and answer the number moved,
 * or -1 on end of stream or error. */
typedef int32_t (*xdrrec_read_fn)(void *handle, char *buffer, int32_t count);
typedef int32_t (*xdrrec_write_fn)(void *handle, char *buffer, int32_t count);

/* ---- primitive filters (any thread, one thread per stream) ---- */

/* 32-bit integers: one unit each. */
TOLVAR_API int32_t xdr_long(xdr_stream *xdrs, int32_t *value);
TOLVAR_API int32_t xdr_u_long(xdr_stream *xdrs, uint32_t *value);
TOLVAR_API int32_t xdr_int(xdr_stream *xdrs, int32_t *value);
TOLVAR_API int32_t xdr_u_int(xdr_stream *xdrs, uint32_t *value);
/* 64-bit integers: two units, the most significant first. */
TOLVAR_API int32_t xdr_hyper(xdr_stream *xdrs, int64_t *value);
TOLVAR_API int32_t xdr_u_hyper(xdr_stream *xdrs, uint64_t *value);
/* Any 32-bit enumeration; no range check either way. */
TOLVAR_API int32_t xdr_enum(xdr_stream *xdrs, int32_t *value);
/* Narrow integers travel as a whole unit; decode keeps the low bits. */
TOLVAR_API int32_t xdr_short(xdr_stream *xdrs, int16_t *value);
TOLVAR_API int32_t xdr_u_short(xdr_stream *xdrs, uint16_t *value);
TOLVAR_API int32_t xdr_char(xdr_stream *xdrs, char *value);
TOLVAR_API int32_t xdr_u_char(xdr_stream *xdrs, unsigned char *value);
/* A 32-bit boolean: encodes 1 for nonzero, decodes any nonzero unit as 1. */
TOLVAR_API int32_t xdr_bool(xdr_stream *xdrs, int32_t *value);
/* Nothing at all; always succeeds. Both arguments are ignored. */
TOLVAR_API int32_t xdr_void(xdr_stream *xdrs, void *object);

/* The 32-bit and 64-bit filters (xdr_int, xdr_u_int, xdr_hyper,
 * xdr_u_hyper) under the names of the fixed-width types, as programs
 * written for other ONC RPC libraries call them. None calls another name of
 * this group, so a program's own definition of one (rpcgen's output for
 * `typedef hyper int64_t;` or `typedef int int32_t;`) replaces it safely. */
TOLVAR_REPLACEABLE_API int32_t xdr_int32_t(xdr_stream *xdrs, int32_t *value);
TOLVAR_REPLACEABLE_API int32_t xdr_uint32_t(xdr_stream *xdrs, uint32_t *value);
TOLVAR_REPLACEABLE_API int32_t xdr_int64_t(xdr_stream *xdrs, int64_t *value);
TOLVAR_REPLACEABLE_API int32_t xdr_uint64_t(xdr_stream *xdrs, uint64_t *value);

/* count raw bytes plus zero padding to a unit; the count is not encoded. */
TOLVAR_API int32_t xdr_opaque(xdr_stream *xdrs, char *bytes, uint32_t count);
/* Counted bytes of at most maximum. Decode allocates exactly *length bytes
 * when *bytes is null (else *bytes must hold maximum); free releases. */
TOLVAR_API int32_t xdr_bytes(xdr_stream *xdrs, char **bytes, uint32_t *length, uint32_t maximum);
TOLVAR_API int32_t xdr_netobj(xdr_stream *xdrs, netobj *object);
/* A zero-terminated string of at most maximum bytes. Decode allocates
 * length + 1 bytes when *string is null (else it must hold maximum + 1). */
TOLVAR_API int32_t xdr_string(xdr_stream *xdrs, char **string, uint32_t maximum);
/* xdr_string without a limit, in the two-argument form of a filter. */
TOLVAR_API int32_t xdr_wrapstring(xdr_stream *xdrs, char **string);
/* The discriminant, then the body through the first arm whose value
 * matches, else through default_arm; no match and no default fails. */
TOLVAR_API int32_t xdr_union(xdr_stream *xdrs, int32_t *discriminant, char *body, const xdr_union_arm *arms,
                             xdr_proc default_arm);
/* Runs filter in free mode over object, releasing what a decode allocated;
 * answers the filter's result. */
TOLVAR_API int32_t xdr_free(xdr_proc filter, void *object);

/* ---- arrays, references and floating point ---- */

/* A counted array of at most maximum elements of element_size bytes each.
 * Decode allocates the array when *array is null; free releases it. */
TOLVAR_API int32_t xdr_array(xdr_stream *xdrs, char **array, uint32_t *count, uint32_t maximum, uint32_t element_size,
                             xdr_proc element);
/* count elements at array; the count is not encoded, nothing is allocated. */
TOLVAR_API int32_t xdr_vector(xdr_stream *xdrs, char *array, uint32_t count, uint32_t element_size, xdr_proc element);
/* The object *pointer points to (allocated on decode when null). */
TOLVAR_API int32_t xdr_reference(xdr_stream *xdrs, char **pointer, uint32_t size, xdr_proc filter);
/* An optional object: a boolean unit, then the object when it is TRUE. */
TOLVAR_API int32_t xdr_pointer(xdr_stream *xdrs, char **pointer, uint32_t size, xdr_proc filter);
/* IEEE 754 single (one unit) and double (two units, big-endian). */
TOLVAR_API int32_t xdr_float(xdr_stream *xdrs, float *value);
TOLVAR_API int32_t xdr_double(xdr_stream *xdrs, double *value);

/* The number of bytes filter encodes object into: it runs over a stream
 * that only counts (no inline buffer, nothing is read). 0 when the filter
 * fails or the size does not fit in 32 bits. */
TOLVAR_API uint32_t xdr_sizeof(xdr_proc filter, void *object);

/* ---- streams ---- */

/* A stream over the caller's buffer of size bytes; never allocates, cannot
 * fail. The buffer stays the caller's. */
TOLVAR_API void xdrmem_create(xdr_stream *xdrs, char *buffer, uint32_t size, xdr_op op);

/* A record-marking stream over the owner's connection: handle is passed to
 * read and write. Sizes below 100 take the library's record buffer size
 * (4000 when none is set). On failure (out of memory, reported) the
 * handle's private_data is null. op is left to the caller. */
TOLVAR_API void xdrrec_create(xdr_stream *xdrs, uint32_t send_size, uint32_t recv_size, void *handle,
                              xdrrec_read_fn read, xdrrec_write_fn write);
/* Ends the record being written; sends it now when send_now is TRUE
 * (otherwise it may wait in the buffer for the next send). */
TOLVAR_API int32_t xdrrec_endofrecord(xdr_stream *xdrs, int32_t send_now);
/* Moves past the rest of the current record; call before reading each one. */
TOLVAR_API int32_t xdrrec_skiprecord(xdr_stream *xdrs);
/* Skips the rest of the current record and answers TRUE when nothing more
 * is buffered behind it (or the connection failed). */
TOLVAR_API int32_t xdrrec_eof(xdr_stream *xdrs);

/* A stream over a C runtime file; the file stays open after destroy, which
 * only flushes it. */
TOLVAR_API void xdrstdio_create(xdr_stream *xdrs, FILE *file, xdr_op op);
/* fopen and fclose of the library's own C runtime. */
TOLVAR_API FILE *xdrstdio_fopen(const char *path, const char *mode);
TOLVAR_API int32_t xdrstdio_fclose(FILE *file);

#ifdef __cplusplus
}
#endif

#endif
