// The portmapper's TCP and local connections, ended when they stay idle:
// a portmapper's callers ask one question and go, so a connection that
// sends nothing for a while holds a place in the library's socket table
// for nobody. When the table nears full, the connections idle longest are
// ended first, so that a host holding hundreds open cannot keep good
// callers out.
#pragma once

#include <chrono>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "tolvar/rpc.h"

namespace portmap {

class idle_connections {
public:
  using clock = std::chrono::steady_clock;

  // limit: how long a connection may go with nothing read and no reply
  // waiting; table_size: the library's socket table.
  idle_connections(std::chrono::milliseconds limit, std::size_t table_size) : limit_(limit), table_size_(table_size) {}

  // Something was read from the socket.
  void active(SOCKET socket, clock::time_point now);

  // Looks at the registered sockets (those of listeners, in `listeners`,
  // are never ended; those in `busy` have replies waiting and count as
  // active), ends the connections idle past the limit, and those idle
  // longest while the table is nearly full. Answers how long until the next
  // one could end.
  std::chrono::milliseconds sweep(const SOCKET *begin, const SOCKET *end, const std::vector<SOCKET> &listeners,
                                  const std::vector<SOCKET> &busy, clock::time_point now);

  // Connections ended so far.
  std::size_t ended() const { return ended_; }

private:
  struct connection {
    xprt_handle *xprt;
    clock::time_point last;
    uint64_t seen;
  };
  std::chrono::milliseconds limit_;
  std::size_t table_size_;
  std::unordered_map<SOCKET, connection> known_;
  uint64_t sweeps_ = 0;
  std::size_t ended_ = 0;
};

} // namespace portmap
