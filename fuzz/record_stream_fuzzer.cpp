// The record stream's fragment walking, checked against a plain model of
// record marking: the fuzzer picks a program of reads (units, byte runs,
// inline runs, strings, skiprecord, eof) and a chunking of the byte source;
// every read that succeeds must deliver what the model says the record
// holds at that point, and succeed exactly when the model does.
//
// Input: one byte of receive size, one byte n, n program bytes (at most
// 32), four bytes of chunk pattern, then the bytes of the connection.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.hpp"

namespace {

// Record marking as the format defines it, over the whole byte string.
struct model {
  const std::vector<uint8_t> &bytes;
  size_t at = 0;
  uint32_t frag_left = 0;
  bool last_frag = true;
  // A record may hold at most 16 empty fragments that are not its last;
  // one more breaks the stream for good.
  bool open = false;
  bool broken = false;
  uint32_t empty = 0;

  bool header() {
    if (broken || bytes.size() - at < 4) return false;
    uint32_t h =
        uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    at += 4;
    if (!open) {
      open = true;
      empty = 0;
    }
    last_frag = (h & 0x80000000u) != 0;
    frag_left = h & 0x7fffffffu;
    if (frag_left == 0 && !last_frag && ++empty > 16) {
      broken = true;
      frag_left = 0;
      return false;
    }
    if (last_frag) open = false;
    return true;
  }
  bool skip_rest() {
    while (frag_left > 0 || !last_frag) {
      if (bytes.size() - at < frag_left) return false;
      at += frag_left;
      frag_left = 0;
      if (!last_frag && !header()) return false;
    }
    return true;
  }
  bool skiprecord() {
    if (!skip_rest()) return false;
    last_frag = false;
    return true;
  }
  bool get(std::vector<uint8_t> &out, uint32_t count) {
    out.clear();
    while (count > 0) {
      if (frag_left == 0) {
        if (last_frag || !header()) return false;
        continue;
      }
      uint32_t n = count < frag_left ? count : frag_left;
      if (bytes.size() - at < n) return false;
      out.insert(out.end(), bytes.begin() + long(at), bytes.begin() + long(at + n));
      at += n;
      frag_left -= n;
      count -= n;
    }
    return true;
  }
  // What an in-place run may hand out: bytes of the current fragment only.
  bool can_inline(uint32_t count) const { return count <= frag_left && bytes.size() - at >= count; }
};

[[noreturn]] void mismatch() { __builtin_trap(); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::init_library();
  fuzz::input in{data, size};
  uint32_t recv_size = fuzz::receive_size(in.byte());
  std::vector<uint8_t> program = in.take(in.byte() % 33u);
  fuzz::record_input connection(in, recv_size);
  model m{connection.source.bytes};
  xdr_stream &xdrs = connection.xdrs;
  std::vector<uint8_t> expected;
  std::vector<char> got;

  for (uint8_t step : program) {
    uint32_t count = (step >> 3) * 4u + (step & 4 ? 1 : 0);
    switch (step & 7) {
    case 0: { // skiprecord
      bool want = m.skiprecord();
      if (bool(xdrrec_skiprecord(&xdrs)) != want) mismatch();
      if (!want) goto done;
      break;
    }
    case 1: { // eof: skips the rest of the record, keeps last_frag
      bool ok = m.skip_rest();
      int32_t answer = xdrrec_eof(&xdrs);
      if (!ok) {
        if (!answer) mismatch();
        goto done;
      }
      // with the whole connection read, nothing can be buffered beyond it
      if (!answer && m.at == m.bytes.size()) mismatch();
      break;
    }
    case 2: { // one unit
      int32_t value = 0;
      bool want = m.get(expected, 4);
      if (bool(xdrs.ops->get_long(&xdrs, &value)) != want) mismatch();
      if (!want) goto done;
      uint32_t model_value =
          uint32_t(expected[0]) << 24 | uint32_t(expected[1]) << 16 | uint32_t(expected[2]) << 8 | expected[3];
      if (uint32_t(value) != model_value) mismatch();
      break;
    }
    case 3:
    case 7: { // a run of bytes, possibly across fragments
      bool want = m.get(expected, count);
      got.assign(count + 1, 0);
      if (bool(xdrs.ops->get_bytes(&xdrs, got.data(), count)) != want) mismatch();
      if (!want) goto done;
      if (count && std::memcmp(got.data(), expected.data(), count) != 0) mismatch();
      break;
    }
    case 4:
    case 5: { // inline: may refuse, never hands out bytes beyond the fragment
      char *run = xdrs.ops->inline_(&xdrs, int32_t(count));
      if (!run) break;
      if (!m.can_inline(count)) mismatch();
      m.get(expected, count);
      if (count && std::memcmp(run, expected.data(), count) != 0) mismatch();
      break;
    }
    case 6: { // a string, as filters read them (length, bytes, padding)
      char *text = nullptr;
      int32_t ok = xdr_string(&xdrs, &text, 64);
      xdr_free(reinterpret_cast<xdr_proc>(xdr_wrapstring), &text);
      // the model cannot follow a filter that stopped half-way
      if (!ok) goto done;
      std::vector<uint8_t> length_unit;
      if (!m.get(length_unit, 4)) mismatch();
      uint32_t n = uint32_t(length_unit[0]) << 24 | uint32_t(length_unit[1]) << 16 | uint32_t(length_unit[2]) << 8 |
                   length_unit[3];
      if (n > 64 || !m.get(expected, (n + 3) & ~3u)) mismatch();
      break;
    }
    }
  }
done:
  return 0;
}
