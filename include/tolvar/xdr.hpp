// Tolvar for C++: the XDR codec pieces that code written by tolvar-rpcgen
// --cpp builds its encoders and decoders from, over the library's streams.
// Header-only over <tolvar/xdr.h>; C++17 and later.
//
// put() encodes a value, get() decodes one; each answers false when the
// stream refuses it or a bound is broken, and then the value decoded so far
// is left valid (containers hold what came). Decoding never allocates more
// than the input has shown to be there, whatever length it announces.
#ifndef TOLVAR_XDR_HPP
#define TOLVAR_XDR_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tolvar/xdr.h"

namespace tolvar::cxx {

// The types whose filter takes them as they are.
#define TOLVAR_CXX_CODED_AS(type, filter)                                                                              \
  inline bool put(xdr_stream *x, type v) { return filter(x, &v) != 0; }                                                \
  inline bool get(xdr_stream *x, type &v) { return filter(x, &v) != 0; }
TOLVAR_CXX_CODED_AS(int32_t, xdr_int)
TOLVAR_CXX_CODED_AS(uint32_t, xdr_u_int)
TOLVAR_CXX_CODED_AS(int64_t, xdr_hyper)
TOLVAR_CXX_CODED_AS(uint64_t, xdr_u_hyper)
TOLVAR_CXX_CODED_AS(int16_t, xdr_short)
TOLVAR_CXX_CODED_AS(uint16_t, xdr_u_short)
TOLVAR_CXX_CODED_AS(uint8_t, xdr_u_char)
TOLVAR_CXX_CODED_AS(float, xdr_float)
TOLVAR_CXX_CODED_AS(double, xdr_double)
#undef TOLVAR_CXX_CODED_AS

inline bool put(xdr_stream *x, int8_t v) {
  char c = static_cast<char>(v);
  return xdr_char(x, &c) != 0;
}
inline bool put(xdr_stream *x, bool v) {
  int32_t b = v ? 1 : 0;
  return xdr_bool(x, &b) != 0;
}
template <typename E, std::enable_if_t<std::is_enum_v<E>, int> = 0> bool put(xdr_stream *x, E v) {
  int32_t n = static_cast<int32_t>(v);
  return xdr_enum(x, &n) != 0;
}

inline bool get(xdr_stream *x, int8_t &v) {
  char c = 0;
  if (!xdr_char(x, &c)) return false;
  v = static_cast<int8_t>(c);
  return true;
}
inline bool get(xdr_stream *x, bool &v) {
  int32_t b = 0;
  if (!xdr_bool(x, &b)) return false;
  v = b != 0;
  return true;
}
template <typename E, std::enable_if_t<std::is_enum_v<E>, int> = 0> bool get(xdr_stream *x, E &v) {
  int32_t n = 0;
  if (!xdr_enum(x, &n)) return false;
  v = static_cast<E>(n);
  return true;
}

// Units through a stream's inline buffer (inline_), for structs of 4-byte
// units alone: stored and loaded big-endian, the pointer moved past each.
inline void store(char *&at, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  std::memcpy(at, b, 4);
  at += 4;
}
inline void store(char *&at, int32_t v) { store(at, static_cast<uint32_t>(v)); }
inline void store(char *&at, bool v) { store(at, uint32_t{v ? 1u : 0u}); }
template <typename E, std::enable_if_t<std::is_enum_v<E>, int> = 0> void store(char *&at, E v) {
  store(at, static_cast<uint32_t>(static_cast<int32_t>(v)));
}
inline uint32_t load_unit(char *&at) {
  unsigned char b[4];
  std::memcpy(b, at, 4);
  at += 4;
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         b[3];
}
inline void load(char *&at, uint32_t &v) { v = load_unit(at); }
inline void load(char *&at, int32_t &v) { v = static_cast<int32_t>(load_unit(at)); }
inline void load(char *&at, bool &v) { v = load_unit(at) != 0; }
template <typename E, std::enable_if_t<std::is_enum_v<E>, int> = 0> void load(char *&at, E &v) {
  v = static_cast<E>(static_cast<int32_t>(load_unit(at)));
}

namespace detail {
// Bytes are read this many at a time, so that a long announced length costs
// memory only as its bytes arrive. A multiple of 4: the pad comes last.
constexpr uint32_t chunk = 65536;

template <typename Bytes> bool get_bytes(xdr_stream *x, Bytes &v, uint32_t n) {
  v.clear();
  for (uint32_t done = 0; done < n;) {
    const uint32_t step = n - done < chunk ? n - done : chunk;
    v.resize(done + step);
    if (!xdr_opaque(x, reinterpret_cast<char *>(&v[0]) + done, step)) {
      v.resize(done);
      return false;
    }
    done += step;
  }
  return true;
}

template <typename Bytes> bool put_bytes(xdr_stream *x, const Bytes &v, uint32_t maximum) {
  if (v.size() > maximum) return false;
  uint32_t n = static_cast<uint32_t>(v.size());
  if (!xdr_u_int(x, &n)) return false;
  return n == 0 || xdr_opaque(x, const_cast<char *>(reinterpret_cast<const char *>(v.data())), n);
}
} // namespace detail

// string<maximum>
inline bool put_string(xdr_stream *x, const std::string &v, uint32_t maximum) {
  return detail::put_bytes(x, v, maximum);
}
inline bool get_string(xdr_stream *x, std::string &v, uint32_t maximum) {
  uint32_t n = 0;
  return xdr_u_int(x, &n) && n <= maximum && detail::get_bytes(x, v, n);
}

// opaque<maximum>
inline bool put_opaque(xdr_stream *x, const std::vector<uint8_t> &v, uint32_t maximum) {
  return detail::put_bytes(x, v, maximum);
}
inline bool get_opaque(xdr_stream *x, std::vector<uint8_t> &v, uint32_t maximum) {
  uint32_t n = 0;
  return xdr_u_int(x, &n) && n <= maximum && detail::get_bytes(x, v, n);
}

// opaque[N]
template <size_t N> bool put_opaque(xdr_stream *x, const std::array<uint8_t, N> &v) {
  return N == 0 || xdr_opaque(x, const_cast<char *>(reinterpret_cast<const char *>(v.data())), N);
}
template <size_t N> bool get_opaque(xdr_stream *x, std::array<uint8_t, N> &v) {
  return N == 0 || xdr_opaque(x, reinterpret_cast<char *>(v.data()), N);
}

// T[N], each element through `each`
template <typename T, size_t N, typename Each> bool put_array(xdr_stream *x, const std::array<T, N> &v, Each each) {
  for (const T &e : v)
    if (!each(x, e)) return false;
  return true;
}
template <typename T, size_t N, typename Each> bool get_array(xdr_stream *x, std::array<T, N> &v, Each each) {
  for (T &e : v)
    if (!each(x, e)) return false;
  return true;
}

// T<maximum>: elements are added as they decode, never reserved from the
// announced count
template <typename T, typename Each>
bool put_vector(xdr_stream *x, const std::vector<T> &v, uint32_t maximum, Each each) {
  if (v.size() > maximum) return false;
  uint32_t n = static_cast<uint32_t>(v.size());
  if (!xdr_u_int(x, &n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if constexpr (std::is_same_v<T, bool>) {
      if (!each(x, static_cast<bool>(v[i]))) return false;
    } else if (!each(x, v[i])) {
      return false;
    }
  }
  return true;
}
template <typename T, typename Each> bool get_vector(xdr_stream *x, std::vector<T> &v, uint32_t maximum, Each each) {
  uint32_t n = 0;
  v.clear();
  if (!xdr_u_int(x, &n) || n > maximum) return false;
  for (uint32_t i = 0; i < n; ++i) {
    T e{};
    if (!each(x, e)) return false;
    v.push_back(std::move(e));
  }
  return true;
}

// T *: present or not, then the value; Holder is std::optional<T> or
// std::unique_ptr<T>
namespace detail {
template <typename T> T &fresh(std::optional<T> &v) { return v.emplace(); }
template <typename T> T &fresh(std::unique_ptr<T> &v) {
  v = std::make_unique<T>();
  return *v;
}
} // namespace detail
template <typename Holder, typename Each> bool put_optional(xdr_stream *x, const Holder &v, Each each) {
  return put(x, static_cast<bool>(v)) && (!v || each(x, *v));
}
template <typename Holder, typename Each> bool get_optional(xdr_stream *x, Holder &v, Each each) {
  bool present = false;
  if (!get(x, present)) return false;
  if (!present) {
    v.reset();
    return true;
  }
  return each(x, detail::fresh(v));
}

// A C filter over a C++ value, for the library's routines that take one
// (clnt_call, svc_getargs, svc_sendreply, clnt_async_call): encode and
// decode through Put and Get; a free pass has nothing to release, the
// value owning its storage.
template <typename T, bool (*Put)(xdr_stream *, const T &), bool (*Get)(xdr_stream *, T &)>
int32_t filter_of(xdr_stream *x, T *v) {
  switch (x->op) {
  case XDR_OP_ENCODE:
    return Put(x, *v) ? 1 : 0;
  case XDR_OP_DECODE:
    return Get(x, *v) ? 1 : 0;
  default:
    return 1;
  }
}
template <typename T, bool (*Put)(xdr_stream *, const T &), bool (*Get)(xdr_stream *, T &)> xdr_proc filter() {
  return reinterpret_cast<xdr_proc>(&filter_of<T, Put, Get>);
}

} // namespace tolvar::cxx

#endif
