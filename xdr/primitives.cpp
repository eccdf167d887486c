// The primitive filters: integers of 32 and 64 bits, booleans, IEEE floating point, opaque
// runs, counted bytes, strings, unions and the free pass.
//
// Every filter that takes an object answers 0 for a null object pointer,
// whatever the direction, so that a call given no storage fails as a call
// rather than faulting. A decode that allocates and then fails gives the
// block back and leaves the caller's pointer null.
#include <cstring>

#include "runtime/memory.hpp"
#include "runtime/own_function.hpp"
#include "xdr/allocation.hpp"
#include "xdr/stream_kinds.hpp"
#include "xdr/unit.hpp"

using namespace tolvar::xdr;

namespace {

// Pad bytes on encode come from here; decoded pad bytes land in a scratch
// unit and are never looked at.
const char zero_pad[4] = {0, 0, 0, 0};

inline uint32_t pad_of(uint32_t count) { return (4 - (count & 3)) & 3; }

inline int32_t unit32(xdr_stream *xdrs, int32_t *value) {
  if (!value) return 0;
  switch (direction(xdrs)) {
  case XDR_OP_ENCODE:
    return xdrs->ops->put_long(xdrs, value);
  case XDR_OP_DECODE:
    return xdrs->ops->get_long(xdrs, value);
  case XDR_OP_FREE:
    return 1;
  default:
    return 0;
  }
}

// A 64-bit quantity travels as two units, the most significant first.
inline int32_t unit64(xdr_stream *xdrs, uint64_t *value) {
  if (!value) return 0;
  int32_t high, low;
  switch (direction(xdrs)) {
  case XDR_OP_ENCODE:
    high = static_cast<int32_t>(*value >> 32);
    low = static_cast<int32_t>(*value);
    return xdrs->ops->put_long(xdrs, &high) && xdrs->ops->put_long(xdrs, &low);
  case XDR_OP_DECODE:
    if (!xdrs->ops->get_long(xdrs, &high) || !xdrs->ops->get_long(xdrs, &low)) return 0;
    *value = uint64_t{static_cast<uint32_t>(high)} << 32 | static_cast<uint32_t>(low);
    return 1;
  case XDR_OP_FREE:
    return 1;
  default:
    return 0;
  }
}

// A type narrower than a unit travels as a whole unit: widened (with its
// sign) on the way out, cut back to the type on the way in.
template <typename T> int32_t narrow_unit(xdr_stream *xdrs, T *value) {
  if (!value) return 0;
  int32_t unit = direction(xdrs) == XDR_OP_ENCODE ? static_cast<int32_t>(*value) : 0;
  if (!unit32(xdrs, &unit)) return 0;
  if (direction(xdrs) == XDR_OP_DECODE) *value = static_cast<T>(unit);
  return 1;
}

// Decodes a run of n bytes and its pad into a new zero-filled block of
// n + extra bytes stored in *block, for a stream that cannot tell how many
// bytes it can still supply: the block starts at a first share and grows as the bytes arrive, so a length that a peer
// announces costs memory only once the bytes are here. On failure the block
// is given back and *block is null.
[[gnu::noinline]] int32_t decode_new_run_growing(xdr_stream *xdrs, char **block, uint32_t n, uint32_t extra) {
  uint32_t have = first_capacity(xdrs, n, 1, 1);
  *block = allocate_object(1, have == n ? n + extra : have);
  if (!*block) return 0;
  uint32_t done = 0;
  for (;;) {
    if (!xdrs->ops->get_bytes(xdrs, *block + done, have - done)) break;
    done = have;
    if (done == n) {
      char scratch[4];
      uint32_t pad = pad_of(n);
      if (pad == 0 || xdrs->ops->get_bytes(xdrs, scratch, pad)) return 1;
      break;
    }
    have = next_capacity(have, n);
    char *grown = grown_object(*block, done, have == n ? n + extra : have);
    if (!grown) break;
    *block = grown;
  }
  release_object(block);
  return 0;
}

// The same for any stream: nothing allocated when the run cannot be there,
// the whole block at once when the stream holds it.
inline int32_t decode_new_run(xdr_stream *xdrs, char **block, uint32_t n, uint32_t extra) {
  uint64_t reach = within_reach(xdrs);
  if (reach < padded_size(n)) return 0;
  if (reach == UINT64_MAX) return decode_new_run_growing(xdrs, block, n, extra);
  *block = allocate_object(1, n + extra);
  if (!*block) return 0;
  if (xdr_opaque(xdrs, *block, n)) return 1;
  release_object(block);
  return 0;
}

} // namespace

TOLVAR_API int32_t xdr_long(xdr_stream *xdrs, int32_t *value) { return unit32(xdrs, value); }

TOLVAR_API int32_t xdr_u_long(xdr_stream *xdrs, uint32_t *value) {
  return unit32(xdrs, reinterpret_cast<int32_t *>(value));
}

TOLVAR_API int32_t xdr_int(xdr_stream *xdrs, int32_t *value) { return unit32(xdrs, value); }

TOLVAR_API int32_t xdr_u_int(xdr_stream *xdrs, uint32_t *value) {
  return unit32(xdrs, reinterpret_cast<int32_t *>(value));
}

TOLVAR_API int32_t xdr_enum(xdr_stream *xdrs, int32_t *value) { return unit32(xdrs, value); }

TOLVAR_API int32_t xdr_short(xdr_stream *xdrs, int16_t *value) { return narrow_unit(xdrs, value); }

TOLVAR_API int32_t xdr_u_short(xdr_stream *xdrs, uint16_t *value) { return narrow_unit(xdrs, value); }

// A char goes out sign-extended whatever the compiler's char signedness.
TOLVAR_API int32_t xdr_char(xdr_stream *xdrs, char *value) {
  return narrow_unit(xdrs, reinterpret_cast<signed char *>(value));
}

TOLVAR_API int32_t xdr_u_char(xdr_stream *xdrs, unsigned char *value) { return narrow_unit(xdrs, value); }

TOLVAR_API int32_t xdr_bool(xdr_stream *xdrs, int32_t *value) {
  if (!value) return 0;
  int32_t unit;
  switch (direction(xdrs)) {
  case XDR_OP_ENCODE:
    unit = *value ? 1 : 0;
    return xdrs->ops->put_long(xdrs, &unit);
  case XDR_OP_DECODE:
    if (!xdrs->ops->get_long(xdrs, &unit)) return 0;
    *value = unit ? 1 : 0;
    return 1;
  case XDR_OP_FREE:
    return 1;
  default:
    return 0;
  }
}

// IEEE 754 single and double: the host's bits are the wire format, the
// double as a 64-bit quantity.
TOLVAR_API int32_t xdr_float(xdr_stream *xdrs, float *value) {
  static_assert(sizeof(float) == 4);
  if (!value) return 0;
  int32_t bits;
  switch (direction(xdrs)) {
  case XDR_OP_ENCODE:
    std::memcpy(&bits, value, 4);
    return xdrs->ops->put_long(xdrs, &bits);
  case XDR_OP_DECODE:
    if (!xdrs->ops->get_long(xdrs, &bits)) return 0;
    std::memcpy(value, &bits, 4);
    return 1;
  case XDR_OP_FREE:
    return 1;
  default:
    return 0;
  }
}

TOLVAR_API int32_t xdr_double(xdr_stream *xdrs, double *value) {
  static_assert(sizeof(double) == 8);
  if (!value) return 0;
  uint64_t bits = 0;
  if (direction(xdrs) == XDR_OP_ENCODE) std::memcpy(&bits, value, 8);
  if (!unit64(xdrs, &bits)) return 0;
  if (direction(xdrs) == XDR_OP_DECODE) std::memcpy(value, &bits, 8);
  return 1;
}

TOLVAR_API int32_t xdr_hyper(xdr_stream *xdrs, int64_t *value) {
  return unit64(xdrs, reinterpret_cast<uint64_t *>(value));
}

TOLVAR_API int32_t xdr_u_hyper(xdr_stream *xdrs, uint64_t *value) { return unit64(xdrs, value); }

TOLVAR_API int32_t xdr_void(xdr_stream *, void *) { return 1; }

TOLVAR_API int32_t xdr_opaque(xdr_stream *xdrs, char *bytes, uint32_t count) {
  if (count == 0) return 1;
  if (!bytes) return 0;
  uint32_t pad = pad_of(count);
  switch (direction(xdrs)) {
  case XDR_OP_DECODE: {
    if (!xdrs->ops->get_bytes(xdrs, bytes, count)) return 0;
    char scratch[4];
    return pad == 0 || xdrs->ops->get_bytes(xdrs, scratch, pad);
  }
  case XDR_OP_ENCODE:
    if (!xdrs->ops->put_bytes(xdrs, bytes, count)) return 0;
    return pad == 0 || xdrs->ops->put_bytes(xdrs, zero_pad, pad);
  case XDR_OP_FREE:
    return 1;
  default:
    return 0;
  }
}

TOLVAR_API int32_t xdr_bytes(xdr_stream *xdrs, char **bytes, uint32_t *length, uint32_t maximum) {
  if (!bytes || !length) return 0;
  char *block = *bytes;
  if (!xdr_u_int(xdrs, length)) return 0;
  uint32_t n = *length;
  int32_t op = direction(xdrs);
  if (n > maximum && op != XDR_OP_FREE) return 0;

  switch (op) {
  case XDR_OP_DECODE:
    if (n == 0) return 1;
    if (!block) {
      // The length came from the wire: allocate only what the message can
      // still deliver.
      return decode_new_run(xdrs, bytes, n, 0);
    }
    return xdr_opaque(xdrs, block, n);
  case XDR_OP_ENCODE:
    return xdr_opaque(xdrs, block, n);
  case XDR_OP_FREE:
    if (block) {
      rpc_free(block);
      *bytes = nullptr;
    }
    return 1;
  default:
    return 0;
  }
}

TOLVAR_API int32_t xdr_netobj(xdr_stream *xdrs, netobj *object) {
  if (!object) return 0;
  return xdr_bytes(xdrs, &object->bytes, &object->length, XDR_NETOBJ_MAX);
}

TOLVAR_API int32_t xdr_string(xdr_stream *xdrs, char **string, uint32_t maximum) {
  if (!string) return 0;
  char *text = *string;
  uint32_t size = 0;
  int32_t op = direction(xdrs);
  switch (op) {
  case XDR_OP_FREE:
    if (!text) return 1;
    size = static_cast<uint32_t>(std::strlen(text));
    break;
  case XDR_OP_ENCODE:
    if (!text) return 0;
    size = static_cast<uint32_t>(std::strlen(text));
    break;
  default:
    break;
  }
  if (!xdr_u_int(xdrs, &size)) return 0;
  if (size > maximum) return 0;

  switch (op) {
  case XDR_OP_DECODE:
    if (size == UINT32_MAX) return 0;
    if (!text) {
      // zero-filled, so the terminator is in place already
      return decode_new_run(xdrs, string, size, 1);
    }
    text[size] = '\0';
    return xdr_opaque(xdrs, text, size);
  case XDR_OP_ENCODE:
    return xdr_opaque(xdrs, text, size);
  case XDR_OP_FREE:
    rpc_free(text);
    *string = nullptr;
    return 1;
  default:
    return 0;
  }
}

TOLVAR_API int32_t xdr_wrapstring(xdr_stream *xdrs, char **string) {
  return xdr_string(xdrs, string, UINT32_MAX) ? 1 : 0;
}

TOLVAR_API int32_t xdr_union(xdr_stream *xdrs, int32_t *discriminant, char *body, const xdr_union_arm *arms,
                             xdr_proc default_arm) {
  if (!discriminant) return 0;
  if (!xdr_enum(xdrs, discriminant)) return 0;
  for (; arms && arms->filter; ++arms)
    if (arms->value == *discriminant) return arms->filter(xdrs, body);
  return default_arm ? default_arm(xdrs, body) : 0;
}

TOLVAR_API int32_t xdr_free(xdr_proc filter, void *object) {
  xdr_stream xdrs = free_pass_stream();
  // xdr_string reads its maximum even in free mode; give it the unbounded
  // one rather than whatever lies in the third argument's place.
  if (TOLVAR_IS_OWN_FUNCTION(filter, xdr_string)) return filter(&xdrs, object, UINT32_MAX);
  return filter(&xdrs, object);
}
