// xdr_sizeof: the measuring stream counts what a filter would encode,
// including a filter that goes back to patch a length it wrote first.
#include <gtest/gtest.h>

#include <cstring>

#include "tolvar/xdr.h"

namespace {

// Writes a placeholder length, the text, then goes back and patches the
// length in, as filters of counted arguments do.
int32_t patched_text(xdr_stream *xdrs, char **text) {
  uint32_t at = xdrs->ops->get_pos(xdrs);
  uint32_t length = 0;
  if (!xdr_u_int(xdrs, &length) || !xdr_opaque(xdrs, *text, uint32_t(std::strlen(*text)))) return 0;
  uint32_t end = xdrs->ops->get_pos(xdrs);
  length = end - at - 4;
  return xdrs->ops->set_pos(xdrs, at) && xdr_u_int(xdrs, &length) && xdrs->ops->set_pos(xdrs, end);
}

int32_t refused(xdr_stream *, void *) { return 0; }

int32_t reads(xdr_stream *xdrs, int32_t *value) {
  return xdrs->op == XDR_OP_ENCODE && xdrs->ops->get_long(xdrs, value);
}

int32_t asks_inline(xdr_stream *xdrs, int32_t *value) {
  return xdrs->ops->inline_(xdrs, 4) == nullptr && xdr_int(xdrs, value);
}

TEST(XdrSizeof, CountsWhatTheFilterEncodes) {
  int32_t number = -1;
  char text[] = "hello";
  char *pointer = text;
  struct row {
    const char *what;
    xdr_proc filter;
    void *object;
    uint32_t size;
  } rows[] = {
      {"int", reinterpret_cast<xdr_proc>(xdr_int), &number, 4},
      {"string of 5", reinterpret_cast<xdr_proc>(xdr_wrapstring), &pointer, 12},
      {"void", reinterpret_cast<xdr_proc>(xdr_void), nullptr, 0},
      {"patched length", reinterpret_cast<xdr_proc>(patched_text), &pointer, 12},
      {"no inline buffer, the unit path", reinterpret_cast<xdr_proc>(asks_inline), &number, 4},
      {"a failing filter", reinterpret_cast<xdr_proc>(refused), nullptr, 0},
      {"a filter that reads", reinterpret_cast<xdr_proc>(reads), &number, 0},
      {"no filter", nullptr, nullptr, 0},
  };
  for (const row &r : rows) EXPECT_EQ(xdr_sizeof(r.filter, r.object), r.size) << r.what;
}

} // namespace
