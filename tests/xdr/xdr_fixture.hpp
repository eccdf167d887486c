// Shared helpers of the XDR tests: bytes written as hex, memory streams over
// them, and watches on the heap and on the reports that swap entries of the
// platform table for the life of the watch.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/os.hpp"
#include "runtime/task.hpp"
#include "support/faults.hpp"
#include "tolvar/xdr.h"

namespace xdrtest {

using bytes = std::vector<char>;

// "00 00 00 05 ab" -> bytes; blanks are ignored.
inline bytes hex(const std::string &text) {
  bytes out;
  int high = -1;
  for (char c : text) {
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline std::string to_hex(const char *data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += digits[(data[i] >> 4) & 15];
    out += digits[data[i] & 15];
  }
  return out;
}
inline std::string to_hex(const bytes &b) { return to_hex(b.data(), b.size()); }

// What a memory stream wrote so far.
inline std::string written(const xdr_stream &xs) {
  return to_hex(static_cast<const char *>(xs.base), xs.ops->get_pos(const_cast<xdr_stream *>(&xs)));
}

template <typename F> xdr_proc proc(F f) { return reinterpret_cast<xdr_proc>(f); }

// Counts the blocks taken from the C heap (a growth counts as one) and can
// make the n-th one fail; keeps the most bytes that were live at once.
class heap_watch {
public:
  heap_watch() {
    live_ = taken_ = 0;
    fail_at_ = 0;
    sizes().clear();
    live_bytes_ = peak_bytes_ = 0;
  }
  heap_watch(const heap_watch &) = delete;
  heap_watch &operator=(const heap_watch &) = delete;

  void fail_call(int n) { fail_at_ = taken_ + n; }
  int taken() const { return taken_; }
  int live() const { return live_; }
  size_t peak_bytes() const { return peak_bytes_; }

private:
  static void *calloc_hook(size_t count, size_t size) {
    if (++taken_ == fail_at_) return nullptr;
    void *block = tolvar::os::default_calls().calloc(count, size);
    if (block) {
      ++live_;
      sizes()[block] = count * size;
      live_bytes_ += count * size;
      if (live_bytes_ > peak_bytes_) peak_bytes_ = live_bytes_;
    }
    return block;
  }
  static void *realloc_hook(void *block, size_t size) {
    if (++taken_ == fail_at_) return nullptr;
    void *grown = tolvar::os::default_calls().realloc(block, size);
    if (grown) {
      auto known = sizes().find(block);
      if (known != sizes().end()) {
        live_bytes_ -= known->second;
        sizes().erase(known);
      } else if (!block) {
        ++live_;
      }
      sizes()[grown] = size;
      live_bytes_ += size;
      if (live_bytes_ > peak_bytes_) peak_bytes_ = live_bytes_;
    }
    return grown;
  }
  static void free_hook(void *block) {
    if (block) {
      --live_;
      auto known = sizes().find(block);
      if (known != sizes().end()) {
        live_bytes_ -= known->second;
        sizes().erase(known);
      }
    }
    tolvar::os::default_calls().free(block);
  }
  static std::unordered_map<void *, size_t> &sizes() {
    static std::unordered_map<void *, size_t> blocks;
    return blocks;
  }
  static inline int live_ = 0, taken_ = 0, fail_at_ = 0;
  static inline size_t live_bytes_ = 0, peak_bytes_ = 0;
  tolvar::test::swapped<decltype(tolvar::os::call_table::calloc)> calloc_{tolvar::os::calls.calloc, calloc_hook};
  tolvar::test::swapped<decltype(tolvar::os::call_table::realloc)> realloc_{tolvar::os::calls.realloc, realloc_hook};
  tolvar::test::swapped<decltype(tolvar::os::call_table::free)> free_{tolvar::os::calls.free, free_hook};
};

// Gives the library a task that shows its reports as message boxes, and
// records those boxes instead of showing them.
class report_watch {
public:
  report_watch() : saved_(tolvar::rpc_current_task) {
    std::memset(&task_, 0, sizeof task_);
    tolvar::rpc_current_task = &task_;
    seen().clear();
  }
  ~report_watch() { tolvar::rpc_current_task = saved_; }
  report_watch(const report_watch &) = delete;
  report_watch &operator=(const report_watch &) = delete;

  rpc_task &task() { return task_; }
  static std::vector<std::string> &seen() {
    static std::vector<std::string> boxes;
    return boxes;
  }

private:
  static int box_hook(HWND, LPCSTR text, LPCSTR caption, UINT) {
    seen().push_back(std::string(caption) + ": " + text);
    return 1;
  }
  rpc_task task_;
  rpc_task *saved_;
  tolvar::test::swapped<decltype(tolvar::os::call_table::MessageBoxA)> box_{tolvar::os::calls.MessageBoxA, box_hook};
};

} // namespace xdrtest
