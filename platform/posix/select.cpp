// select over counted socket lists of any length, on poll.
#include <cerrno>
#include <vector>

#include "platform/posix/backend.hpp"

namespace tolvar::os::posix {
namespace {

constexpr short read_ready = POLLIN | POLLHUP | POLLERR;
constexpr short write_ready = POLLOUT | POLLHUP | POLLERR;
constexpr short except_ready = POLLPRI | POLLERR;

uint32_t count_of(const socket_list *list) { return list ? list->count : 0; }

pollfd *add(pollfd *at, const socket_list *list, short events) {
  for (uint32_t i = 0; i < count_of(list); ++i) *at++ = {static_cast<int>(list->sockets[i]), events, 0};
  return at;
}

// The poll entries of one select. A few sockets (a client waiting for its
// reply, a small server) fit on the stack; longer lists use an array of the
// thread's that keeps its capacity, so that a server loop stops allocating
// once its set has stopped growing. A select made while the thread's array
// is in use (from a window procedure that a wait dispatched) gets its own.
constexpr size_t stack_entries = 16;
thread_local std::vector<pollfd> thread_entries;
thread_local bool thread_entries_busy = false;

class poll_entries {
public:
  explicit poll_entries(size_t count) {
    if (count <= stack_entries) {
      data_ = local_;
    } else if (!thread_entries_busy) {
      thread_entries_busy = holds_thread_entries_ = true;
      if (thread_entries.size() < count) thread_entries.resize(count);
      data_ = thread_entries.data();
    } else {
      own_.resize(count);
      data_ = own_.data();
    }
  }
  ~poll_entries() {
    if (holds_thread_entries_) thread_entries_busy = false;
  }
  poll_entries(const poll_entries &) = delete;
  poll_entries &operator=(const poll_entries &) = delete;
  pollfd *data() { return data_; }

private:
  pollfd local_[stack_entries];
  std::vector<pollfd> own_;
  pollfd *data_;
  bool holds_thread_entries_ = false;
};

// Keeps the ready entries of the list, in their order; answers how many.
int keep_ready(socket_list *list, const pollfd *fds, short ready) {
  if (list == nullptr) return 0;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < list->count; ++i)
    if (fds[i].revents & ready) list->sockets[kept++] = list->sockets[i];
  list->count = kept;
  return static_cast<int>(kept);
}

} // namespace

// Waits until a socket of the lists is ready (read, write, exceptional
// condition) and rewrites each list to its ready sockets. The first argument
// is ignored; a null time-out waits without end and goes through the
// blocking hook; a zero time-out only looks. Answers the number of ready
// entries, 0 at the time-out, or SOCKET_ERROR (WSAEINVAL for no sockets at
// all, WSAENOTSOCK for a handle that is not open, WSAEINTR when cancelled).
int select(int, socket_list *read, socket_list *write, socket_list *except, const timeval *timeout) {
  if (!started()) return SOCKET_ERROR;
  const size_t total = size_t{count_of(read)} + count_of(write) + count_of(except);
  if (total == 0) return fail(WSAEINVAL);
  // one more entry for the wait's own (the thread's message queue)
  poll_entries entries(total + 1);
  pollfd *fds = entries.data();
  add(add(add(fds, read, POLLIN), write, POLLOUT), except, POLLPRI);
  int ready;
  if (timeout != nullptr && timeout->tv_sec <= 0 && (timeout->tv_sec < 0 || timeout->tv_usec <= 0)) {
    do ready = ::poll(fds, total, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return fail_errno();
  } else {
    fds[total] = {};
    const timespec deadline = timeout ? deadline_after(*timeout) : timespec{};
    ready = wait_for(fds, total, timeout ? &deadline : nullptr);
    if (ready < 0) return SOCKET_ERROR;
  }
  for (size_t i = 0; i < total; ++i)
    if (fds[i].revents & POLLNVAL) return fail(WSAENOTSOCK);
  const uint32_t read_count = count_of(read);
  const uint32_t write_count = count_of(write);
  const pollfd *at = fds;
  int count = keep_ready(read, at, read_ready);
  count += keep_ready(write, at + read_count, write_ready);
  count += keep_ready(except, at + read_count + write_count, except_ready);
  return count;
}

} // namespace tolvar::os::posix
