/* Tolvar classic names: XDR streams, their operations and filters. */
#ifndef TOLVAR_CLASSIC_RPC_XDR_H
#define TOLVAR_CLASSIC_RPC_XDR_H

#include "types.h"

typedef xdr_stream XDR;
typedef xdr_proc xdrproc_t;
#define NULL_xdrproc_t ((xdrproc_t)0)

/* enum xdr_op is Tolvar's own tag; only its values are named otherwise */
#define XDR_ENCODE XDR_OP_ENCODE
#define XDR_DECODE XDR_OP_DECODE
#define XDR_FREE XDR_OP_FREE

#define BYTES_PER_XDR_UNIT 4
#define RNDUP(x) ((((x) + BYTES_PER_XDR_UNIT - 1) / BYTES_PER_XDR_UNIT) * BYTES_PER_XDR_UNIT)

/* the stream handle and its operations */
#define x_op op
#define x_ops ops
#define x_public public_data
#define x_private private_data
#define x_base base
#define x_handy remaining
#define xdr_ops xdr_stream_ops
#define x_getlong get_long
#define x_putlong put_long
#define x_getbytes get_bytes
#define x_putbytes put_bytes
#define x_getpostn get_pos
#define x_setpostn set_pos
#define x_inline inline_
#define x_destroy destroy

/* The long-sized operations move one unit to or from a long, which is
 * wider than the unit on some systems: decoding sign-extends, encoding
 * refuses a value that does not fit. */
static inline bool_t tolvar_classic_getlong(XDR *xdrs, long *value) {
  int32_t unit;
  if (!xdrs->ops->get_long(xdrs, &unit)) return FALSE;
  *value = unit;
  return TRUE;
}
static inline bool_t tolvar_classic_putlong(XDR *xdrs, const long *value) {
  int32_t unit = (int32_t)*value;
  return (long)unit == *value && xdrs->ops->put_long(xdrs, &unit);
}

#define XDR_GETLONG(xdrs, longp) tolvar_classic_getlong((xdrs), (longp))
#define XDR_PUTLONG(xdrs, longp) tolvar_classic_putlong((xdrs), (longp))
#define XDR_GETINT32(xdrs, int32p) ((*(xdrs)->ops->get_long)((xdrs), (int32p)))
#define XDR_PUTINT32(xdrs, int32p) ((*(xdrs)->ops->put_long)((xdrs), (int32p)))
#define XDR_GETBYTES(xdrs, addr, len) ((*(xdrs)->ops->get_bytes)((xdrs), (addr), (len)))
#define XDR_PUTBYTES(xdrs, addr, len) ((*(xdrs)->ops->put_bytes)((xdrs), (addr), (len)))
#define XDR_GETPOS(xdrs) ((*(xdrs)->ops->get_pos)(xdrs))
#define XDR_SETPOS(xdrs, pos) ((*(xdrs)->ops->set_pos)((xdrs), (pos)))
/* Tolvar's streams may hand out bytes that are not aligned for a unit; the
 * IXDR macros below read and write them byte by byte. */
#define XDR_INLINE(xdrs, len) ((int32_t *)(void *)(*(xdrs)->ops->inline_)((xdrs), (int32_t)(len)))
#define XDR_DESTROY(xdrs) ((xdrs)->ops->destroy ? (*(xdrs)->ops->destroy)(xdrs) : (void)0)
#define xdr_getlong XDR_GETLONG
#define xdr_putlong XDR_PUTLONG
#define xdr_getbytes XDR_GETBYTES
#define xdr_putbytes XDR_PUTBYTES
#define xdr_getpos XDR_GETPOS
#define xdr_setpos XDR_SETPOS
#define xdr_inline XDR_INLINE
#define xdr_destroy XDR_DESTROY

/* Units in a buffer from XDR_INLINE, most significant byte first; each
 * macro moves the buffer pointer on by one unit. */
static inline uint32_t tolvar_classic_load_unit(const void *at) {
  const unsigned char *b = (const unsigned char *)at;
  return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | (uint32_t)b[3];
}
static inline void tolvar_classic_store_unit(void *at, uint32_t value) {
  unsigned char *b = (unsigned char *)at;
  b[0] = (unsigned char)(value >> 24);
  b[1] = (unsigned char)(value >> 16);
  b[2] = (unsigned char)(value >> 8);
  b[3] = (unsigned char)value;
}
#define IXDR_GET_U_INT32(buf) ((buf) += 1, tolvar_classic_load_unit((buf)-1))
#define IXDR_GET_INT32(buf) ((int32_t)IXDR_GET_U_INT32(buf))
#define IXDR_GET_LONG(buf) ((long)IXDR_GET_INT32(buf))
#define IXDR_GET_U_LONG(buf) ((u_long)IXDR_GET_U_INT32(buf))
#define IXDR_GET_BOOL(buf) ((bool_t)IXDR_GET_INT32(buf))
#define IXDR_GET_ENUM(buf, type) ((type)IXDR_GET_INT32(buf))
#define IXDR_GET_SHORT(buf) ((short)IXDR_GET_INT32(buf))
#define IXDR_GET_U_SHORT(buf) ((u_short)IXDR_GET_U_INT32(buf))
#define IXDR_PUT_U_INT32(buf, v) (tolvar_classic_store_unit((buf), (uint32_t)(v)), (buf) += 1)
#define IXDR_PUT_INT32(buf, v) IXDR_PUT_U_INT32((buf), (v))
#define IXDR_PUT_LONG(buf, v) IXDR_PUT_U_INT32((buf), (v))
#define IXDR_PUT_U_LONG(buf, v) IXDR_PUT_U_INT32((buf), (v))
#define IXDR_PUT_BOOL(buf, v) IXDR_PUT_U_INT32((buf), (v))
#define IXDR_PUT_ENUM(buf, v) IXDR_PUT_U_INT32((buf), (v))
#define IXDR_PUT_SHORT(buf, v) IXDR_PUT_U_INT32((buf), (v))
#define IXDR_PUT_U_SHORT(buf, v) IXDR_PUT_U_INT32((buf), (v))

/* union arms and counted bytes */
#define xdr_discrim xdr_union_arm
#define __dontcare__ -1
#define n_len length
#define n_bytes bytes

/* A record stream's read and write routines take the owner's handle as a
 * char pointer in the classic form. */
#define xdrrec_create(xdrs, send_size, recv_size, handle, read, write)                                                 \
  xdrrec_create((xdrs), (send_size), (recv_size), (void *)(handle), (xdrrec_read_fn)(read), (xdrrec_write_fn)(write))

/* Filters whose classic types differ from Tolvar's. Each moves one unit
 * through a filter of the library's own name, never through another name of
 * this kind, which a program may define itself. long is wider than the unit
 * on some systems: decoding sign-extends (zero-extends for u_long), encoding
 * refuses a value that does not fit. The unit goes through xdr_int and
 * xdr_u_int rather than Tolvar's xdr_long and xdr_u_long (the same filters):
 * a sanitizer that intercepts the classic names takes those to be of long's
 * width, and would read 8 bytes of the 4-byte unit. */
static inline bool_t tolvar_classic_xdr_long(XDR *xdrs, long *value) {
  int32_t unit = xdrs->op == XDR_OP_ENCODE ? (int32_t)*value : 0;
  if (xdrs->op == XDR_OP_ENCODE && (long)unit != *value) return FALSE;
  if (!xdr_int(xdrs, &unit)) return FALSE;
  if (xdrs->op == XDR_OP_DECODE) *value = unit;
  return TRUE;
}
static inline bool_t tolvar_classic_xdr_u_long(XDR *xdrs, u_long *value) {
  uint32_t unit = xdrs->op == XDR_OP_ENCODE ? (uint32_t)*value : 0;
  if (xdrs->op == XDR_OP_ENCODE && (u_long)unit != *value) return FALSE;
  if (!xdr_u_int(xdrs, &unit)) return FALSE;
  if (xdrs->op == XDR_OP_DECODE) *value = unit;
  return TRUE;
}
#define xdr_long tolvar_classic_xdr_long
#define xdr_u_long tolvar_classic_xdr_u_long

static inline bool_t xdr_int8_t(XDR *xdrs, int8_t *value) {
  int32_t unit = xdrs->op == XDR_OP_ENCODE ? *value : 0;
  if (!xdr_int(xdrs, &unit)) return FALSE;
  if (xdrs->op == XDR_OP_DECODE) *value = (int8_t)unit;
  return TRUE;
}
static inline bool_t xdr_uint8_t(XDR *xdrs, uint8_t *value) { return xdr_u_char(xdrs, value); }
static inline bool_t xdr_u_int8_t(XDR *xdrs, uint8_t *value) { return xdr_u_char(xdrs, value); }
static inline bool_t xdr_int16_t(XDR *xdrs, int16_t *value) { return xdr_short(xdrs, value); }
static inline bool_t xdr_uint16_t(XDR *xdrs, uint16_t *value) { return xdr_u_short(xdrs, value); }
static inline bool_t xdr_u_int16_t(XDR *xdrs, uint16_t *value) { return xdr_u_short(xdrs, value); }
static inline bool_t xdr_u_int32_t(XDR *xdrs, uint32_t *value) { return xdr_u_int(xdrs, value); }

/* The 64-bit names, over xdr_hyper and xdr_u_hyper. rpcgen writes quad_t
 * for hyper and calls xdr_quad_t; for `typedef hyper int64_t;` it defines
 * xdr_int64_t in the program and calls xdr_quad_t from it, so xdr_quad_t
 * must never lead back to xdr_int64_t (nor xdr_u_quad_t to xdr_uint64_t).
 * xdr_int64_t and xdr_uint64_t themselves are the library's (xdr.h), which
 * such a program's definitions replace. */
static inline bool_t xdr_quad_t(XDR *xdrs, quad_t *value) { return xdr_hyper(xdrs, value); }
static inline bool_t xdr_u_quad_t(XDR *xdrs, u_quad_t *value) { return xdr_u_hyper(xdrs, value); }
static inline bool_t xdr_u_int64_t(XDR *xdrs, u_int64_t *value) { return xdr_u_hyper(xdrs, value); }
/* the classic libraries take these two over quad_t as well */
static inline bool_t xdr_longlong_t(XDR *xdrs, quad_t *value) { return xdr_hyper(xdrs, value); }
static inline bool_t xdr_u_longlong_t(XDR *xdrs, u_quad_t *value) { return xdr_u_hyper(xdrs, value); }

#endif
