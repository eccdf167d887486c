// Following the record marking of a connection's incoming bytes: where each
// fragment header is, where a record ends, and what a peer may not send.
#pragma once

#include <cstdint>

namespace tolvar::server {

// Empty fragments that are not the last of their record, allowed per
// record. Senders have no reason to write one; a peer that writes them
// without end would hold its reader with no data at all.
inline constexpr uint32_t empty_fragments_allowed = 16;

// What the bytes just stepped over were.
enum class mark_step {
  more,       // every byte was taken; what follows comes with the next read
  data,       // *length bytes of a fragment's data start at *data
  record_end, // the record's last fragment is complete
  fault,      // more empty fragments than allowed: the connection is dead
};

// The state of the marking between reads: a header may arrive split, a
// fragment's data across many reads.
struct record_marks {
  uint32_t header = 0;          // the header bytes seen so far, high first
  uint32_t header_bytes = 0;    // 0 to 3
  uint32_t fragment_left = 0;   // data bytes of the current fragment to come
  bool last = false;            // the current fragment ends its record
  bool in_fragment = false;     // a header was read and its data is to come
  uint32_t empty_fragments = 0; // empty non-last fragments of this record
  bool started = false;         // a byte of the current record has arrived

  // Steps over [*at, end) up to the next event and moves *at past what it
  // took. Call again until it answers more.
  mark_step next(const char *&at, const char *end, const char **data, uint32_t *length);
};

// Steps over a whole read that nobody needs the events of: false when the
// peer broke the rules, and the connection is dead.
bool record_marks_pass(record_marks &marks, const char *at, const char *end);

} // namespace tolvar::server
