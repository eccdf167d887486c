// Parts of a syntax node that only some kinds of node have, kept apart so
// that the others do not carry them: a definition holds a typedef's
// declaration, a union's discriminant or a struct's members this way, and a
// file of a million constants does not pay for them (a pointer each instead
// of the part, or of a std::vector's three). Reading an empty box reads a
// default value; writing through one makes its value first. Copies are deep.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace rpcgen {

template <class T> class boxed {
public:
  boxed() = default;
  boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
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

// A std::vector in a box, with the vector's interface as nodes use it; an
// empty one holds nothing at all, and iterating it makes nothing.
template <class T> class boxed_vector {
public:
  boxed_vector() = default;
  boxed_vector(std::vector<T> items) { *this = std::move(items); }
  boxed_vector &operator=(std::vector<T> items) {
    if (items.empty())
      items_ = boxed<std::vector<T>>();
    else
      *items_ = std::move(items);
    return *this;
  }
  operator const std::vector<T> &() const { return *items_; }

  size_t size() const { return items_->size(); }
  bool empty() const { return items_->empty(); }
  T *begin() { return empty() ? nullptr : items_->data(); } // empty() reads without making the box
  T *end() { return begin() + size(); }
  const T *begin() const { return items_->data(); }
  const T *end() const { return items_->data() + items_->size(); }
  T &operator[](size_t i) { return (*items_)[i]; }
  const T &operator[](size_t i) const { return (*items_)[i]; }
  T &back() { return items_->back(); }
  const T &back() const { return items_->back(); }
  void push_back(T item) { items_->push_back(std::move(item)); }

private:
  boxed<std::vector<T>> items_;
};

} // namespace rpcgen
