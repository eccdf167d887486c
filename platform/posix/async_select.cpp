// Asynchronous selection: a watcher thread polls the selected sockets and
// posts each event once to the window's thread, until the matching receive,
// accept or blocked send (or a new WSAAsyncSelect) enables it again.
#include <cerrno>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/backend.hpp"

namespace tolvar::os::posix {
namespace {

struct selection {
  HWND window;
  UINT message;
  long mask;
  long armed; // events that may be posted now
  uint64_t generation;
  bool parked = false; // ready but with nothing to post: wait for the application
};

struct watched {
  SOCKET s;
  uint64_t generation;
  short polled;
};

struct post_request {
  HWND window;
  UINT message;
  SOCKET s;
  long event;
  int error;
};

// Shared with the watcher thread, which runs until the process ends: kept
// alive past static destruction.
struct watcher_state {
  std::mutex lock;
  std::unordered_map<SOCKET, selection> selections;
  uint64_t generations = 0;
  int wake_fd = -1;
  std::once_flag started;
};

watcher_state &shared() {
  static watcher_state *state = new watcher_state;
  return *state;
}

void wake() {
  const uint64_t one = 1;
  if (shared().wake_fd >= 0 && ::write(shared().wake_fd, &one, sizeof one) < 0) {
  }
}

short interest(SOCKET s, const selection &sel) {
  const uint8_t f = socket_flags(s);
  short events = 0;
  if (sel.parked) return 0;
  if (f & sf_listening) {
    if (sel.armed & FD_ACCEPT) events |= POLLIN;
    return events;
  }
  if (sel.armed & FD_READ) events |= POLLIN;
  if ((sel.armed & FD_WRITE) && !(f & sf_connecting)) events |= POLLOUT;
  // the end of the stream must be told from data, whichever event is asked
  if ((sel.armed & (FD_READ | FD_CLOSE)) && !(f & sf_datagram)) events |= POLLRDHUP;
  if ((sel.armed & FD_CONNECT) && (f & sf_connecting)) events |= POLLOUT;
  return events;
}

int pending_error(SOCKET s) {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &error, &size) < 0) return 0;
  return error ? wsa_from_errno(error, op::connect) : 0;
}

// Decides what a ready socket reports; call with the lock held.
void events_of(SOCKET s, selection &sel, short revents, std::vector<post_request> &posts) {
  const uint8_t f = socket_flags(s);
  const size_t before = posts.size();
  auto emit = [&](long event, int error) {
    sel.armed &= ~event;
    posts.push_back({sel.window, sel.message, s, event, error});
  };
  if (f & sf_listening) {
    if ((sel.armed & FD_ACCEPT) && (revents & (POLLIN | POLLERR))) emit(FD_ACCEPT, 0);
  } else {
    if ((sel.armed & FD_CONNECT) && (f & sf_connecting) && (revents & (POLLOUT | POLLERR | POLLHUP))) {
      set_socket_flags(s, 0, sf_connecting);
      emit(FD_CONNECT, pending_error(s));
    }
    const bool ended = !(f & sf_datagram) && (revents & (POLLRDHUP | POLLHUP | POLLERR));
    if (ended) {
      int unread = 0;
      if (::ioctl(static_cast<int>(s), FIONREAD, &unread) < 0) unread = 0;
      if (unread > 0 && (sel.armed & FD_READ))
        emit(FD_READ, 0);
      else if (unread == 0 && (sel.armed & FD_CLOSE))
        emit(FD_CLOSE, pending_error(s));
      else if (unread == 0 && (sel.armed & FD_READ) && !(sel.mask & FD_CLOSE))
        emit(FD_READ, 0);
    } else if ((sel.armed & FD_READ) && (revents & (POLLIN | POLLERR))) {
      emit(FD_READ, 0);
    }
    // a stream socket that never connected reports POLLOUT with POLLHUP
    if ((sel.armed & FD_WRITE) && !(socket_flags(s) & sf_connecting) && (revents & POLLOUT) &&
        ((f & sf_datagram) || !(revents & POLLHUP)))
      emit(FD_WRITE, 0);
  }
  // A condition that reports nothing must not wake the watcher again until
  // the application acts on the socket.
  sel.parked = posts.size() == before;
}

[[noreturn]] void watch() {
  std::vector<pollfd> fds;
  std::vector<watched> entries;
  std::vector<post_request> posts;
  for (;;) {
    fds.clear();
    entries.clear();
    fds.push_back({shared().wake_fd, POLLIN, 0});
    {
      std::lock_guard guard(shared().lock);
      for (const auto &[s, sel] : shared().selections) {
        if (const short events = interest(s, sel)) {
          fds.push_back({static_cast<int>(s), events, 0});
          entries.push_back({s, sel.generation, events});
        }
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) {
      uint64_t value;
      if (::read(shared().wake_fd, &value, sizeof value) < 0) {
      }
    }
    posts.clear();
    {
      std::lock_guard guard(shared().lock);
      for (size_t i = 0; i < entries.size(); ++i) {
        const short revents = fds[i + 1].revents;
        if (revents == 0 || (revents & POLLNVAL)) continue;
        const auto it = shared().selections.find(entries[i].s);
        if (it == shared().selections.end() || it->second.generation != entries[i].generation) continue;
        events_of(entries[i].s, it->second, revents, posts);
      }
    }
    for (const post_request &p : posts)
      PostMessageA(p.window, p.message, static_cast<WPARAM>(p.s),
                   static_cast<LPARAM>((static_cast<uint32_t>(p.error) << 16) | static_cast<uint32_t>(p.event)));
  }
}

void start_watcher() {
  std::call_once(shared().started, [] {
    shared().wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread(watch).detach();
  });
}

void arm(SOCKET s, selection sel) {
  sel.generation = ++shared().generations;
  shared().selections[s] = sel;
}

} // namespace

// Posts `message` to `window` (wparam: the socket; lparam: the event, and the
// error in the high half) when FD_READ, FD_ACCEPT, FD_CONNECT, FD_CLOSE or
// FD_WRITE occurs on the socket, each once until re-enabled. FD_WRITE is
// posted as soon as the socket can send, and again only after a send failed
// with WSAEWOULDBLOCK. Makes the socket non-blocking; a mask of 0 ends the
// notifications. 0, or SOCKET_ERROR with
// WSAENOTSOCK, WSAEINVAL (unknown window) or 10093.
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events) {
  if (!started()) return SOCKET_ERROR;
  if (socket_flags(s) == 0) return fail(WSAENOTSOCK);
  if (events != 0 && !window_exists(window)) return fail(WSAEINVAL);
  start_watcher();
  {
    std::lock_guard guard(shared().lock);
    if (events == 0) {
      shared().selections.erase(s);
      set_socket_flags(s, sf_nonblocking, sf_async);
    } else {
      arm(s, {window, message, events, events, 0});
      set_socket_flags(s, sf_nonblocking | sf_async, 0);
    }
  }
  wake();
  return 0;
}

void async_rearm(SOCKET s, long event) {
  {
    std::lock_guard guard(shared().lock);
    const auto it = shared().selections.find(s);
    if (it == shared().selections.end() || !(it->second.mask & event)) return;
    if ((it->second.armed & event) && !it->second.parked) return;
    it->second.armed |= event;
    it->second.parked = false;
  }
  wake();
}

void async_connect_started(SOCKET s) {
  {
    std::lock_guard guard(shared().lock);
    const auto it = shared().selections.find(s);
    if (it == shared().selections.end()) return;
    it->second.armed |= it->second.mask & FD_CONNECT;
    it->second.parked = false;
  }
  wake();
}

void async_inherit(SOCKET listener, SOCKET accepted) {
  {
    std::lock_guard guard(shared().lock);
    const auto it = shared().selections.find(listener);
    if (it == shared().selections.end()) return;
    selection sel = it->second;
    sel.armed = sel.mask;
    arm(accepted, sel);
    set_socket_flags(accepted, sf_nonblocking | sf_async, 0);
  }
  wake();
}

void async_forget(SOCKET s) {
  {
    std::lock_guard guard(shared().lock);
    if (shared().selections.erase(s) == 0) return;
  }
  wake();
}

void async_forget_all() {
  {
    std::lock_guard guard(shared().lock);
    for (const auto &[s, sel] : shared().selections) set_socket_flags(s, 0, sf_async);
    shared().selections.clear();
  }
  wake();
}

} // namespace tolvar::os::posix
