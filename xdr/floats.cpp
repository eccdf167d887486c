// IEEE 754 single and double: the host's bits are the wire format, the
// double's most significant half first.
#include <cstring>

#include "xdr/unit.hpp"

using namespace tolvar::xdr;

TOLVAR_API int32_t xdr_float(xdr_stream *xdrs, float *value) {
  static_assert(sizeof(float) == 4);
  int32_t bits;
  switch (direction(xdrs)) {
  case XDR_OP_ENCODE:
    // Copying the bytes keeps the bit pattern, so 1.0f travels as 0x3F800000; a numeric cast would
    // send 1.
    std::memcpy(&bits, value, 4);
    return xdrs->ops->put_long(xdrs, &bits);
  case XDR_OP_DECODE:
    // The unit lands in a local first, so a failed read leaves *value untouched.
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
  uint64_t bits;
  int32_t high, low;
  switch (direction(xdrs)) {
  case XDR_OP_ENCODE:
    std::memcpy(&bits, value, 8);
    high = static_cast<int32_t>(bits >> 32);
    low = static_cast<int32_t>(bits);
    // If the second put fails, the high half has already gone into the stream.
    return xdrs->ops->put_long(xdrs, &high) && xdrs->ops->put_long(xdrs, &low);
  case XDR_OP_DECODE:
    if (!xdrs->ops->get_long(xdrs, &high) || !xdrs->ops->get_long(xdrs, &low)) return 0;
    // Each half passes through uint32_t: 0.1 has the low half 0x9999999A, negative as int32_t,
    // whose sign extension would overwrite the high half with ones.
    bits = uint64_t{static_cast<uint32_t>(high)} << 32 | static_cast<uint32_t>(low);
    std::memcpy(value, &bits, 8);
    return 1;
  case XDR_OP_FREE:
    return 1;
  default:
    return 0;
  }
}
