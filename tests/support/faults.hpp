// Faults injected through the platform table, always undone by scope.
//
// swapped replaces one entry of os::calls for the life of the object;
// fail_nth makes the nth call through an entry fail with a socket error and
// passes the others on; table_scope puts back whatever its scope swapped.
// All put back the entries they found when they go, so
// a test never restores the table by hand, and the test entry point reports
// any test that leaves an entry swapped.
#pragma once

#include <atomic>
#include <type_traits>

#include "platform/os.hpp"

namespace tolvar::test {

// Replaces `entry` (a field of os::calls) with `replacement` until the end
// of the scope. saved() is the entry found, for a replacement that passes
// calls on.
template <typename Entry> class swapped {
public:
  swapped(Entry &entry, std::type_identity_t<Entry> replacement) : entry_(entry), saved_(entry) { entry = replacement; }
  ~swapped() { entry_ = saved_; }
  swapped(const swapped &) = delete;
  swapped &operator=(const swapped &) = delete;

  Entry saved() const { return saved_; }

private:
  Entry &entry_;
  Entry saved_;
};

// Keeps the whole table for a scope: whatever entries are swapped while it
// lives are put back when it goes. For a table of cases that each swap
// entries of their own.
class table_scope {
public:
  table_scope() : saved_(os::calls) {}
  ~table_scope() { os::calls = saved_; }
  table_scope(const table_scope &) = delete;
  table_scope &operator=(const table_scope &) = delete;

private:
  os::call_table saved_;
};

// What a failing call answers, by its result type: null, INVALID_SOCKET,
// SOCKET_ERROR, or zero.
template <typename R> constexpr R failure_of() {
  if constexpr (std::is_pointer_v<R>)
    return nullptr;
  else if constexpr (std::is_same_v<R, SOCKET>)
    return INVALID_SOCKET;
  else if constexpr (std::is_same_v<R, int>)
    return SOCKET_ERROR;
  else
    return R{};
}

// Whether the calls after the nth go on failing.
enum class after_nth { pass, fail };

template <auto entry, typename = std::remove_reference_t<decltype(os::calls.*entry)>> class fail_nth;

// Counts the calls through os::calls.*entry from its construction on; the
// nth (1 for the next; 0 for none, to count only) answers `failed` with
// `error` as the thread's socket error (none for 0), as do the later ones
// with after_nth::fail; the others go to the entry found. One per entry at a
// time; any thread may call.
//   fail_nth<&os::call_table::send> fault(2, os::WSAECONNRESET);
template <auto entry, typename R, typename... A> class fail_nth<entry, R (*)(A...)> {
public:
  explicit fail_nth(int n = 0, int error = 0, after_nth after = after_nth::pass, R failed = failure_of<R>())
      : n_(n), error_(error), after_(after), failed_(failed), swap_(os::calls.*entry, call) {
    active_ = this;
  }
  ~fail_nth() { active_ = nullptr; }
  fail_nth(const fail_nth &) = delete;
  fail_nth &operator=(const fail_nth &) = delete;

  // The calls made through the entry so far, failed ones included.
  int calls() const { return count_.load(); }

private:
  static R call(A... arguments) {
    fail_nth *self = active_;
    const int count = ++self->count_;
    if (count == self->n_ || (count > self->n_ && self->after_ == after_nth::fail)) {
      if (self->error_ != 0) os::WSASetLastError(self->error_);
      return self->failed_;
    }
    return self->swap_.saved()(arguments...);
  }

  static inline fail_nth *active_ = nullptr;
  std::atomic<int> count_{0};
  const int n_;
  const int error_;
  const after_nth after_;
  const R failed_;
  swapped<R (*)(A...)> swap_;
};

} // namespace tolvar::test
