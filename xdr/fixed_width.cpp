// The filters named after the fixed-width integer types: the 32-bit and
// 64-bit filters under other names. Each calls a filter of the library's
// own name, never another of these: output generated from an interface
// file with `typedef hyper int64_t;` defines xdr_int64_t in the program and
// calls the 64-bit filter from it, and that definition replaces this one.
#include "tolvar/xdr.h"

TOLVAR_REPLACEABLE_API int32_t xdr_int32_t(xdr_stream *xdrs, int32_t *value) { return xdr_int(xdrs, value); }

TOLVAR_REPLACEABLE_API int32_t xdr_uint32_t(xdr_stream *xdrs, uint32_t *value) { return xdr_u_int(xdrs, value); }

TOLVAR_REPLACEABLE_API int32_t xdr_int64_t(xdr_stream *xdrs, int64_t *value) { return xdr_hyper(xdrs, value); }

TOLVAR_REPLACEABLE_API int32_t xdr_uint64_t(xdr_stream *xdrs, uint64_t *value) { return xdr_u_hyper(xdrs, value); }
