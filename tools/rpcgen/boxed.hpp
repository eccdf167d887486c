// A part of a syntax node that only some kinds of node have, kept apart so
// that the others do not carry it: a definition holds a typedef's
// declaration or a union's discriminant this way, and a file of a million
// constants does not pay for them. Reading an empty box reads a default
// value; writing through one makes its value first. Copies are deep.
#pragma once

#include <memory>

namespace rpcgen {

template <class T> class boxed {
public:
  boxed() = default;
  boxed(const boxed &o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  boxed(boxed &&) noexcept = default;
  boxed &operator=(const boxed &o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  boxed &operator=(boxed &&) noexcept = default;

  T &operator*() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }
  const T &operator*() const { return p_ ? *p_ : empty(); }
  T *operator->() { return &**this; }
  const T *operator->() const { return &**this; }

private:
  static const T &empty() {
    static const T value{};
    return value;
  }
  std::unique_ptr<T> p_;
};

} // namespace rpcgen
