// The catalogue program in C++: the same numbers and wire form as
// examples/c/catalogue.h, with records made of standard containers and
// filters that fill them directly. The tags, an optional list on the wire,
// are a vector here.
#pragma once

#include <tolvar/rpc.h>

#include <cstdint>
#include <string>
#include <vector>

namespace catalogue {

constexpr uint32_t program = 0x20061000u;
constexpr uint32_t version = 1u;

constexpr uint32_t proc_null = 0u;
constexpr uint32_t proc_echo = 1u;
constexpr uint32_t proc_total = 2u;

constexpr uint32_t name_max = 64u;
constexpr uint32_t values_max = 16u;
constexpr uint32_t tag_text_max = 32u;
constexpr uint32_t tags_max = 64u;

struct reading {
  std::string name;
  std::vector<int32_t> values;
  std::vector<std::string> tags;

  bool operator==(const reading &) const = default;
};

// The filter of a reading, in the library's filter form. The record owns its
// memory, so the free direction has nothing to release.
int32_t xdr_reading(xdr_stream *xdrs, reading *value);

// The filter as the library's calls take it.
inline xdr_proc reading_filter() { return reinterpret_cast<xdr_proc>(xdr_reading); }

// name=... values=[...] tags=[...]
std::string describe(const reading &value);

// RPCInit and RPCExit around a scope.
class library {
public:
  library() : started_(RPCInit(nullptr) != 0) {}
  ~library() {
    if (started_) RPCExit();
  }
  library(const library &) = delete;
  library &operator=(const library &) = delete;
  explicit operator bool() const { return started_; }

private:
  bool started_;
};

} // namespace catalogue
