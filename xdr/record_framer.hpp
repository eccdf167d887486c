// Record marking of a byte stream: each record is a run of fragments, each
// fragment a header unit (bit 31: the record's last fragment; bits 0-30: the
// data bytes that follow) and its data. The framer holds the rules every
// reader obeys, whether it takes headers one at a time (the record stream)
// or steps over reads as they arrive (a connection that assembles records
// without blocking).
#pragma once

#include <cstdint>

namespace tolvar::xdr {

inline constexpr uint32_t last_fragment_bit = 0x80000000u;
// Empty fragments that are not the last of their record, allowed per
// record. Senders have no reason to write one; a peer that writes them
// without end would hold its reader with no data at all.
inline constexpr uint32_t empty_fragments_allowed = 16;

// The header unit of a fragment of length data bytes (below 2^31).
inline uint32_t fragment_header(uint32_t length, bool last) { return length | (last ? last_fragment_bit : 0); }

// What the bytes just stepped over were.
enum class frame_step {
  more,       // every byte was taken; what follows comes with the next read
  data,       // *length bytes of a fragment's data start at *data
  record_end, // the record's last fragment is complete
  fault,      // the peer broke the rules: the stream is dead
};

struct record_framer {
  uint32_t record_limit = 0;    // the largest record's data in bytes; 0: no bound
  uint32_t fragment_left = 0;   // data bytes of the current fragment still to come
  bool last = true;             // the current fragment ends its record
  bool broken = false;          // a rule was broken; every later header is refused
  bool open = false;            // a header of the current record was taken
  uint32_t empty_fragments = 0; // empty fragments of the current record, not last
  uint32_t record_bytes = 0;    // data of the current record so far

  // For step(): a header may arrive split, a fragment's data across many
  // reads.
  uint32_t header = 0;       // the header bytes seen so far, high first
  uint32_t header_bytes = 0; // 0 to 3
  bool in_fragment = false;  // a header was taken and its data is to come
  bool started = false;      // a byte of the current record has arrived

  // Takes the next fragment's header unit: false (and broken for good)
  // when it makes the record break a bound.
  bool take_header(uint32_t unit);

  // Steps over [*at, end) up to the next event and moves *at past what it
  // took. Call again until it answers more; after a fault, do not call.
  frame_step step(const char *&at, const char *end, const char **data, uint32_t *length);
};

} // namespace tolvar::xdr
