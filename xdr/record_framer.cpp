// The rules of record marking, applied header by header.
#include "xdr/record_framer.hpp"

namespace tolvar::xdr {

bool record_framer::take_header(uint32_t unit) {
  if (broken) return false;
  if (!open) {
    open = true;
    empty_fragments = 0;
    record_bytes = 0;
  }
  last = (unit & last_fragment_bit) != 0;
  fragment_left = unit & ~last_fragment_bit;
  if (fragment_left == 0 && !last && ++empty_fragments > empty_fragments_allowed) broken = true;
  if (record_limit != 0 && uint64_t(record_bytes) + fragment_left > record_limit) broken = true;
  if (broken) {
    // nothing of the fragment is data: a reader asks for the next header,
    // which is refused
    fragment_left = 0;
    last = false;
    return false;
  }
  record_bytes += fragment_left;
  // the next header, after this fragment's data, begins a new record
  if (last) open = false;
  return true;
}

frame_step record_framer::step(const char *&at, const char *end, const char **data, uint32_t *length) {
  for (;;) {
    if (in_fragment) {
      if (fragment_left > 0) {
        if (at == end) return frame_step::more;
        uint32_t have = uint32_t(end - at);
        uint32_t n = have < fragment_left ? have : fragment_left;
        *data = at;
        *length = n;
        at += n;
        fragment_left -= n;
        return frame_step::data;
      }
      in_fragment = false;
      if (last) {
        started = false;
        return frame_step::record_end;
      }
    }
    while (header_bytes < 4) {
      if (at == end) return frame_step::more;
      header = header << 8 | uint8_t(*at++);
      ++header_bytes;
      started = true;
    }
    header_bytes = 0;
    if (!take_header(header)) return frame_step::fault;
    in_fragment = true;
  }
}

} // namespace tolvar::xdr
