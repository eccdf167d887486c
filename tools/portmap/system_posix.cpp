// The portmapper's system services over POSIX.
#include "system.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace portmap::sys {

SOCKET open_bound(bool stream, uint16_t port, bool loopback_only, std::string *error) {
  int s = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *error = last_error();
    return INVALID_SOCKET;
  }
  // a restarted portmapper must get its TCP port back while connections of
  // the one before it linger
  int on = 1;
  // UDP goes without the option, so binding its port while another socket holds it fails and is
  // reported as "in use".
  if (stream) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
  // The reason is read from errno before close, which may overwrite it.
  if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    *error = errno == EADDRINUSE ? "in use" : last_error();
    ::close(s);
    return INVALID_SOCKET;
  }
  return SOCKET(s);
}

void close_socket(SOCKET socket) { ::close(int(socket)); }

int wait_readable(const std::vector<SOCKET> &sockets, int timeout_ms, std::vector<SOCKET> &ready) {
  // Keeps its capacity from call to call, and is one per thread so that two waiting threads do not
  // share it.
  thread_local std::vector<pollfd> polled;
  polled.resize(sockets.size());
  for (std::size_t i = 0; i < sockets.size(); ++i) polled[i] = pollfd{int(sockets[i]), POLLIN, 0};
  ready.clear();
  int n = ::poll(polled.data(), nfds_t(polled.size()), timeout_ms);
  if (n < 0) return errno == EINTR ? 0 : -1;
  // poll also sets revents for errors and hang-ups that were not asked for. Such a socket counts
  // as ready, so that its reader meets the error instead of the wait returning again and again
  // without it.
  for (const pollfd &p : polled)
    if (p.revents) ready.push_back(SOCKET(p.fd));
  return int(ready.size());
}

int receive_datagram(SOCKET socket, char *buffer, int size, sockaddr_in *from) {
  socklen_t length = sizeof *from;
  // MSG_DONTWAIT makes this one call non-blocking, since open_bound leaves the socket itself
  // blocking. An empty queue and a real error both answer -1.
  ssize_t n =
      ::recvfrom(int(socket), buffer, std::size_t(size), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(from), &length);
  return n < 0 ? -1 : int(n);
}

bool send_datagram(SOCKET socket, const char *buffer, int length, const sockaddr_in &to) {
  return ::sendto(int(socket), buffer, std::size_t(length), MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&to),
                  sizeof to) == length;
}

bool local_address(SOCKET socket, sockaddr_in *local) {
  socklen_t length = sizeof *local;
  return ::getsockname(int(socket), reinterpret_cast<sockaddr *>(local), &length) == 0 && local->sin_family == AF_INET;
}

bool local_address_toward(const sockaddr_in &peer, sockaddr_in *local) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  // Connecting a UDP socket sends nothing: it makes the kernel choose a route and with it the
  // local address, which getsockname then reads.
  bool ok =
      ::connect(s, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0 && local_address(SOCKET(s), local);
  ::close(s);
  return ok;
}

// The signals are blocked in every thread and taken by one that waits for
// them, so that the stop request runs as ordinary code, not in a handler.
void watch_stop_requests() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // New threads inherit this mask. A thread started before this call would still have the signals
  // open, and one delivered there would end the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  std::thread([set] {
    int signal_number = 0;
    // sigwait answers nonzero on an error, which is tried again; the first signal taken ends the
    // loop and the thread.
    while (sigwait(&set, &signal_number) != 0) {
    }
    request_stop();
  }).detach();
}

bool detach(std::string *error) {
  // Output still buffered at the fork would exist in both processes and could be written twice.
  // fork also copies the calling thread alone, so the thread of watch_stop_requests has to be
  // started after this, in the child.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) {
    *error = last_error();
    return false;
  }
  // _exit leaves out the exit handlers and destructors, which are the child's to run.
  if (child > 0) _exit(0);
  ::setsid();
  if (::chdir("/") != 0) {
    // the working directory only keeps a file system busy; carry on
  }
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // If a standard stream was closed before, open may have answered 0, 1 or 2 itself; closing
    // that would undo the redirection.
    if (null > 2) ::close(null);
  }
  return true;
}

bool replace_file(const std::string &path, const std::string &contents, std::string *error) {
  // In the same directory and so normally on the same file system, which rename needs to swap the
  // file in one step.
  std::string temporary = path + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = temporary + ": " + last_error();
    return false;
  }
  std::size_t done = 0;
  while (done < contents.size()) {
    // write may take less than asked: of 10000 bytes it may take 4096, and the next round goes on
    // at offset 4096 with 5904 left.
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  // The flush comes before the rename; otherwise a crash could leave the new name on contents that
  // never reached the disk.
  bool ok = done == contents.size() && ::fsync(fd) == 0;
  if (!ok) *error = temporary + ": " + last_error();
  ::close(fd);
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = path + ": " + last_error();
    ok = false;
  }
  // After a failure the file at path is still the old one, and the partial temporary goes.
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

std::string last_error() { return std::strerror(errno); }

} // namespace portmap::sys
