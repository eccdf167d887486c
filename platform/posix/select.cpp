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

void add(std::vector<pollfd> &fds, const socket_list *list, short events) {
  for (uint32_t i = 0; i < count_of(list); ++i) fds.push_back({static_cast<int>(list->sockets[i]), events, 0});
}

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
  std::vector<pollfd> fds;
  fds.reserve(total + 1);
  add(fds, read, POLLIN);
  add(fds, write, POLLOUT);
  add(fds, except, POLLPRI);
  int ready;
  if (timeout != nullptr && timeout->tv_sec <= 0 && (timeout->tv_sec < 0 || timeout->tv_usec <= 0)) {
    do ready = ::poll(fds.data(), fds.size(), 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return fail_errno();
  } else {
    fds.push_back({});
    const timespec deadline = timeout ? deadline_after(*timeout) : timespec{};
    ready = wait_for(fds.data(), total, timeout ? &deadline : nullptr);
    if (ready < 0) return SOCKET_ERROR;
  }
  for (size_t i = 0; i < total; ++i)
    if (fds[i].revents & POLLNVAL) return fail(WSAENOTSOCK);
  const uint32_t read_count = count_of(read);
  const uint32_t write_count = count_of(write);
  const pollfd *at = fds.data();
  int count = keep_ready(read, at, read_ready);
  count += keep_ready(write, at + read_count, write_ready);
  count += keep_ready(except, at + read_count + write_count, except_ready);
  return count;
}

} // namespace tolvar::os::posix
