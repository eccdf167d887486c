#include "idle_connections.hpp"

#include <algorithm>

namespace portmap {

namespace {

bool contains(const std::vector<SOCKET> &list, SOCKET s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

} // namespace

void idle_connections::active(SOCKET socket, clock::time_point now) {
  auto at = known_.find(socket);
  if (at != known_.end()) at->second.last = now;
}

std::chrono::milliseconds idle_connections::sweep(const SOCKET *begin, const SOCKET *end,
                                                  const std::vector<SOCKET> &listeners, const std::vector<SOCKET> &busy,
                                                  clock::time_point now) {
  ++sweeps_;
  std::vector<std::pair<clock::time_point, SOCKET>> idle; // ended when past the limit or when room is short
  for (const SOCKET *s = begin; s != end; ++s) {
    if (contains(listeners, *s)) continue;
    xprt_handle *xprt = xprt_get_by_socket(*s);
    if (!xprt) continue;
    auto [at, added] = known_.try_emplace(*s, connection{xprt, now, sweeps_});
    connection &c = at->second;
    if (!added && c.xprt != xprt) c = connection{xprt, now, sweeps_}; // the number went to a new connection
    c.seen = sweeps_;
    if (contains(busy, *s)) c.last = now;
    idle.emplace_back(c.last, *s);
  }
  for (auto at = known_.begin(); at != known_.end();)
    at = at->second.seen == sweeps_ ? std::next(at) : known_.erase(at);

  // Past seven eighths of the table, the longest idle go until a quarter
  // of it is free again (those with replies waiting stay).
  std::size_t registered = std::size_t(end - begin);
  std::size_t evict = 0;
  if (registered > table_size_ - table_size_ / 8) evict = registered - (table_size_ - table_size_ / 4);
  std::sort(idle.begin(), idle.end());
  auto next = limit_;
  for (auto &[last, s] : idle) {
    bool past = now - last >= limit_;
    if (!past && evict == 0) {
      next = std::min(next, std::chrono::duration_cast<std::chrono::milliseconds>(last + limit_ - now));
      continue;
    }
    if (!past && contains(busy, s)) continue;
    if (evict) --evict;
    auto at = known_.find(s);
    xprt_handle *xprt = at->second.xprt;
    known_.erase(at);
    svc_destroy(xprt);
    ++ended_;
  }
  return std::max(next, std::chrono::milliseconds(1));
}

} // namespace portmap
