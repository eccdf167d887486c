#include "catalogue.hpp"

namespace catalogue {

namespace {

// A string of at most maximum bytes: its length, then its bytes padded to a
// unit, as xdr_string puts it on the wire.
bool xdr_text(xdr_stream *xdrs, std::string &text, uint32_t maximum) {
  uint32_t length = static_cast<uint32_t>(text.size());
  if (xdrs->op == XDR_OP_ENCODE && text.size() > maximum) return false;
  if (!xdr_u_int(xdrs, &length)) return false;
  switch (xdrs->op) {
  case XDR_OP_ENCODE:
    return xdr_opaque(xdrs, text.data(), length);
  case XDR_OP_DECODE:
    if (length > maximum) return false;
    text.resize(length);
    return xdr_opaque(xdrs, text.data(), length);
  default:
    return true;
  }
}

// A counted array of at most maximum integers.
bool xdr_values(xdr_stream *xdrs, std::vector<int32_t> &values, uint32_t maximum) {
  uint32_t count = static_cast<uint32_t>(values.size());
  if (xdrs->op == XDR_OP_ENCODE && values.size() > maximum) return false;
  if (!xdr_u_int(xdrs, &count)) return false;
  if (xdrs->op == XDR_OP_FREE) return true;
  if (xdrs->op == XDR_OP_DECODE) {
    if (count > maximum) return false;
    values.resize(count);
  }
  for (int32_t &value : values)
    if (!xdr_int(xdrs, &value)) return false;
  return true;
}

// The optional list of tags: TRUE before each, FALSE at the end.
bool xdr_tags(xdr_stream *xdrs, std::vector<std::string> &tags) {
  if (xdrs->op == XDR_OP_FREE) return true;
  if (xdrs->op == XDR_OP_DECODE) tags.clear();
  for (size_t i = 0;; ++i) {
    int32_t more = xdrs->op == XDR_OP_ENCODE ? i < tags.size() : 0;
    if (!xdr_bool(xdrs, &more)) return false;
    if (!more) return true;
    if (i == tags_max) return false;
    if (xdrs->op == XDR_OP_DECODE) tags.emplace_back();
    if (!xdr_text(xdrs, tags[i], tag_text_max)) return false;
  }
}

} // namespace

int32_t xdr_reading(xdr_stream *xdrs, reading *value) {
  return xdr_text(xdrs, value->name, name_max) && xdr_values(xdrs, value->values, values_max) &&
         xdr_tags(xdrs, value->tags);
}

std::string describe(const reading &value) {
  std::string text = "name=";
  text += value.name;
  text += " values=[";
  for (size_t i = 0; i < value.values.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(value.values[i]);
  }
  text += "] tags=[";
  for (size_t i = 0; i < value.tags.size(); ++i) {
    if (i) text += ',';
    text += value.tags[i];
  }
  text += ']';
  return text;
}

} // namespace catalogue
