// The record marking of incoming bytes, followed a read at a time.
#include "server/record_marks.hpp"

namespace tolvar::server {

namespace {

constexpr uint32_t last_fragment_bit = 0x80000000u;

} // namespace

mark_step record_marks::next(const char *&at, const char *end, const char **data, uint32_t *length) {
  for (;;) {
    if (in_fragment) {
      // A fragment may span reads: with 5 bytes declared and 3 in this read, the answers are data
      // with 3, then more, and the other 2 come from the next read.
      if (fragment_left > 0) {
        if (at == end) return mark_step::more;
        uint32_t have = uint32_t(end - at);
        uint32_t n = have < fragment_left ? have : fragment_left;
        *data = at;
        *length = n;
        at += n;
        fragment_left -= n;
        return mark_step::data;
      }
      // Needs no further byte, so record_end is answered even when at has reached end; after a
      // fragment that is not the last, the next header follows.
      in_fragment = false;
      if (last) {
        started = false;
        empty_fragments = 0;
        return mark_step::record_end;
      }
    }
    while (header_bytes < 4) {
      if (at == end) return mark_step::more;
      // Four shifts push out every bit of the previous header, so it needs no clearing.
      header = header << 8 | uint8_t(*at++);
      ++header_bytes;
      started = true;
    }
    header_bytes = 0;
    last = (header & last_fragment_bit) != 0;
    fragment_left = header & ~last_fragment_bit;
    in_fragment = true;
    // Data in between does not reset the count, only the record's end does: the 17th is the fault.
    if (fragment_left == 0 && !last && ++empty_fragments > empty_fragments_allowed) return mark_step::fault;
  }
}

bool record_marks_pass(record_marks &marks, const char *at, const char *end) {
  const char *data;
  uint32_t length;
  for (;;) {
    switch (marks.next(at, end, &data, &length)) {
    case mark_step::more:
      return true;
    case mark_step::fault:
      return false;
    default:
      break;
    }
  }
}

} // namespace tolvar::server
