// select over counted socket lists. Winsock's fd_set is itself a count
// followed by the handles, and Winsock reads as many handles as the count
// says, whatever FD_SETSIZE the headers were compiled with; so a list of any
// length is handed over as it is and rewritten in place.
#include "platform/win32/win32.hpp"

namespace tolvar::os::win32 {

static_assert(offsetof(fd_set, fd_count) == offsetof(socket_list, count));
static_assert(offsetof(fd_set, fd_array) == offsetof(socket_list, sockets));
static_assert(sizeof(((fd_set *)nullptr)->fd_array[0]) == sizeof(SOCKET));

static fd_set *as_fd_set(socket_list *list) { return reinterpret_cast<fd_set *>(list); }

// Answers the number of ready sockets, 0 on time-out or SOCKET_ERROR. As in
// Winsock, a call without any socket in its lists fails with WSAEINVAL.
int select(int ignored, socket_list *read, socket_list *write, socket_list *except, const timeval *timeout) {
  // the system header's prototype takes a writable time-out it never writes
  timeval wait;
  if (timeout) wait = *timeout;
  return ::select(ignored, as_fd_set(read), as_fd_set(write), as_fd_set(except), timeout ? &wait : nullptr);
}

} // namespace tolvar::os::win32
