// What the fuzz targets share: a library initialised once and kept quiet,
// a byte source that hands out its input in chunks the fuzzer chooses, and
// heap copies of the input sized exactly, so that the sanitizers see every
// read past its end.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tolvar/control.h"
#include "tolvar/xdr.h"

namespace fuzz {

// Initialises the library once per process and silences its reports: the
// targets drive paths that report malformed input, and a fuzzer run must not
// print a line per input.
inline void init_library() {
  static const bool done = [] {
    RPCInit(nullptr);
    RPCControl(RPC_CONTROL_SILENT, 0);
    return true;
  }();
  (void)done;
}

// The input, taken apart front to back.
struct input {
  const uint8_t *data;
  size_t size;

  uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  // The next n bytes (fewer at the end).
  std::vector<uint8_t> take(size_t n) {
    if (n > size) n = size;
    std::vector<uint8_t> out(data, data + n);
    data += n;
    size -= n;
    return out;
  }
  std::vector<uint8_t> rest() { return take(size); }
};

// A record stream's byte source: answers the bytes in chunks whose lengths
// cycle through `pattern` (each 1..64), then -1 for end of stream, as the
// transports' read routines do.
struct chunked_source {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> pattern;
  size_t at = 0;
  size_t turn = 0;

  static int32_t read(void *handle, char *buffer, int32_t maximum) {
    auto *self = static_cast<chunked_source *>(handle);
    if (self->at >= self->bytes.size() || maximum <= 0) return -1;
    size_t chunk = self->pattern.empty() ? 64 : (self->pattern[self->turn++ % self->pattern.size()] % 64u) + 1u;
    size_t left = self->bytes.size() - self->at;
    if (chunk > left) chunk = left;
    if (chunk > size_t(maximum)) chunk = size_t(maximum);
    std::memcpy(buffer, self->bytes.data() + self->at, chunk);
    self->at += chunk;
    return int32_t(chunk);
  }
  // Decoding never writes; a write is a fault of the stream.
  static int32_t write(void *, char *, int32_t) { std::abort(); }
};

// An exact-size heap copy, so that a read one byte too far is caught.
struct heap_copy {
  char *bytes;
  uint32_t size;
  explicit heap_copy(const std::vector<uint8_t> &from)
      : bytes(static_cast<char *>(std::malloc(from.empty() ? 1 : from.size()))), size(uint32_t(from.size())) {
    if (!from.empty()) std::memcpy(bytes, from.data(), from.size());
  }
  heap_copy(const heap_copy &) = delete;
  heap_copy &operator=(const heap_copy &) = delete;
  ~heap_copy() { std::free(bytes); }
};

inline void destroy(xdr_stream *xdrs) {
  if (xdrs->ops && xdrs->ops->destroy) xdrs->ops->destroy(xdrs);
}

// Receive sizes that make the record stream refill often, or rarely.
inline uint32_t receive_size(uint8_t choice) {
  static const uint32_t sizes[] = {100, 104, 128, 4000};
  return sizes[choice % 4];
}

// A decoding memory stream over an exact-size copy of bytes, as a transport
// decodes one datagram.
struct datagram_stream {
  heap_copy datagram;
  xdr_stream xdrs;
  explicit datagram_stream(const std::vector<uint8_t> &bytes) : datagram(bytes) {
    xdrmem_create(&xdrs, datagram.bytes, datagram.size, XDR_OP_DECODE);
  }
  datagram_stream(const datagram_stream &) = delete;
  datagram_stream &operator=(const datagram_stream &) = delete;
  ~datagram_stream() { destroy(&xdrs); }
};

// A decoding record stream over the rest of the input, read in chunks whose
// lengths follow the input's next four bytes, as a connection delivers them.
// The stream points at source, so neither moves.
struct record_input {
  chunked_source source;
  xdr_stream xdrs;
  record_input(input &in, uint32_t recv_size) {
    source.pattern = in.take(4);
    source.bytes = in.rest();
    std::memset(&xdrs, 0, sizeof xdrs);
    xdrrec_create(&xdrs, 0, recv_size, &source, chunked_source::read, chunked_source::write);
    xdrs.op = XDR_OP_DECODE;
  }
  record_input(const record_input &) = delete;
  record_input &operator=(const record_input &) = delete;
  ~record_input() { destroy(&xdrs); }
};

} // namespace fuzz
