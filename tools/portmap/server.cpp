/*
 * Starts the portmapper, runs its serving loop and takes it down again. run_portmapper opens the
 * sockets, hands UDP and TCP to the library as transports, fills the table with the portmapper's
 * own mappings and those of the state file, then enters serve_loop. Each round there gathers the
 * library's sockets and the extra ones, waits on them, and passes what is ready to the library,
 * the local listener or the forwarder. The portmapper object lives on run_portmapper's stack and
 * is reached by pointer from dispatch and by reference from the callbacks, so it must outlive the
 * loop.
 */
#include "server.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "idle_connections.hpp"
#include "local_socket.hpp"
#include "portmapper.hpp"
#include "rpcb_xdr.hpp"
#include "state_file.hpp"
#include "system.hpp"
#include "tolvar/rpc.h"

namespace portmap {

namespace {

// The record bound of the TCP connections, which the library assembles
// without blocking so that a peer that sends half a call and goes silent
// holds up only itself: the largest call served over TCP (a SET with the
// longest netid, address, owner and credential) is under 2 KiB, so 64 KiB
// keeps what one connection can make the service hold small.
constexpr int32_t tcp_record_bound = 65536;

// How long each of the state file's servers may take to prove it still
// answers, and the whole check.
constexpr std::chrono::milliseconds state_call_limit{1000};
constexpr std::chrono::milliseconds state_check_budget{10000};
// Connections accepted on the local socket per readiness.
constexpr int local_accepts_per_round = 16;

int fail(const std::string &text) {
  std::fprintf(stderr, "%s: %s\n", program_name, text.c_str());
  return 1;
}

// A socket list in the library's layout (the count, then the sockets) with
// room for `room` sockets, more than a socket_set declares.
struct socket_list {
  // One word more than room, for the count in front. The vector starts zeroed, so a new list is
  // empty.
  explicit socket_list(std::size_t room) : words(room + 1) {}
  socket_set *set() { return reinterpret_cast<socket_set *>(words.data()); }
  std::size_t count() const { return words[0]; }
  const SOCKET *begin() const { return words.data() + 1; }
  const SOCKET *end() const { return begin() + count(); }
  void clear() { words[0] = 0; }
  // No bound is checked here, so the list must be built with enough room. The first push finds
  // count 0, writes words[1] and leaves the count at 1.
  void push(SOCKET s) { words[1 + words[0]++] = s; }
  std::vector<SOCKET> words;
};

// Each starts invalid, so that after a partial failure run_portmapper can tell which sockets were
// opened and must be closed.
struct sockets {
  SOCKET udp = INVALID_SOCKET;
  SOCKET tcp = INVALID_SOCKET;
  SOCKET local = INVALID_SOCKET;
};

std::string port_in_use(const settings &config, const char *protocol) {
  return "port " + std::to_string(config.port) + "/" + protocol +
         " is in use: another portmapper runs on this machine (stop it, or give --port)";
}

int open_sockets(const settings &config, sockets *s) {
  std::string error;
  s->udp = sys::open_bound(false, config.port, false, &error);
  // The text "in use" is matched exactly to choose the friendlier message; any other error is
  // shown as it came.
  if (s->udp == INVALID_SOCKET)
    return fail(error == "in use" ? port_in_use(config, "udp")
                                  : "udp port " + std::to_string(config.port) + ": " + error);
  s->tcp = sys::open_bound(true, config.port, false, &error);
  if (s->tcp == INVALID_SOCKET)
    return fail(error == "in use" ? port_in_use(config, "tcp")
                                  : "tcp port " + std::to_string(config.port) + ": " + error);
  if (!config.local_socket.empty()) {
    s->local = local_socket::open(config.local_socket, &error);
    if (s->local == INVALID_SOCKET) return fail(error);
  }
  return 0;
}

// A state file that cannot be loaded does not stop the start: the reason is logged and an empty
// list takes its place.
void restore_state(portmapper &pm) {
  std::string error;
  std::optional<std::vector<mapping_entry>> saved = load_state(pm.config.state_file, &error);
  if (!saved) {
    log_line("%s; starting with no mappings", error.c_str());
    saved.emplace();
  }
  // Counted before the list is moved away; the log line sets it against what the table holds after
  // the check.
  std::size_t count = saved->size();
  pm.table.restore(keep_answering(std::move(*saved), state_call_limit, state_check_budget));
  log_line("%lu of %lu saved mappings restored from %s", static_cast<unsigned long>(pm.table.registered()),
           static_cast<unsigned long>(count), pm.config.state_file.c_str());
}

// The next wait's length: a second at most, so that a stop request is seen,
// and never past a deadline that falls before.
int wait_ms(std::chrono::milliseconds wait) { return int(std::max<int64_t>(0, wait.count())); }

// Serves until a stop request; false when waiting failed.
bool serve_loop(portmapper &pm, const std::vector<SOCKET> &listeners, SOCKET local_listener) {
  using clock = std::chrono::steady_clock;
  const SOCKET interrupt = svc_mt_getsocket();
  // Sized by the descriptor limit, since the library fills these lists without being told their
  // length. With 1024 descriptors room is 1025; ready_set gets three more for the interrupt
  // socket, the local listener and the forwarder's socket, which are waited on beside the
  // registered ones.
  const std::size_t room = std::size_t(getdtablesize()) + 1;
  socket_list registered(room), ready_set(room + 3), wanted(room), writable(room);
  std::vector<SOCKET> waiting, writes, ready, ready_writes;
  idle_connections idle(pm.config.idle_limit, std::size_t(getdtablesize()));
  auto next_sweep = clock::now();
  timeval deadline{};
  // Asked once before the loop, so that the first round already knows which sockets have output
  // waiting and when the nearest deadline falls.
  bool has_deadline = svc_serve_pending(nullptr, wanted.set(), &deadline) == 1;
  while (!sys::stop_requested()) {
    svc_getfdset(registered.set());
    auto now = clock::now();
    // Sweeps when due, or early when the descriptor table is nearly full: with 1024 descriptors,
    // once more than 896 sockets are registered.
    if (now >= next_sweep || registered.count() > std::size_t(getdtablesize()) / 8 * 7) {
      writes.assign(wanted.begin(), wanted.end());
      // The next sweep is never put off by more than a quarter of the idle limit, so a limit of 60
      // seconds means a sweep at least every 15.
      next_sweep = now + std::min(idle.sweep(registered.begin(), registered.end(), listeners, writes, now),
                                  std::chrono::duration_cast<std::chrono::milliseconds>(pm.config.idle_limit / 4));
      // Read again because the sweep may have ended connections, and a closed socket must not be
      // waited on.
      svc_getfdset(registered.set());
    }
    waiting.assign(registered.begin(), registered.end());
    waiting.push_back(interrupt);
    if (local_listener != INVALID_SOCKET) waiting.push_back(local_listener);
    if (pm.indirect) waiting.push_back(pm.indirect->socket());
    writes.assign(wanted.begin(), wanted.end());
    std::chrono::milliseconds wait{1000};
    if (pm.indirect) wait = pm.indirect->expire(wait);
    // The deadline is a time from now, not a clock reading: 2 s and 500000 us become 2500 ms. The
    // shortest of all the waits wins.
    if (has_deadline)
      wait = std::min(wait, std::chrono::milliseconds(deadline.tv_sec * 1000 + deadline.tv_usec / 1000));
    wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(next_sweep - now));
    int n = sys::wait_ready(waiting, writes, wait_ms(wait), ready, ready_writes);
    if (n < 0) {
      std::fprintf(stderr, "%s: waiting on the sockets failed: %s\n", program_name, sys::last_error().c_str());
      return false;
    }
    now = clock::now();
    ready_set.clear();
    for (SOCKET s : ready) {
      if (s == local_listener) {
        // Taking a bounded number keeps a burst of local connections from holding up the other
        // sockets; the rest are left to later rounds.
        for (int i = 0; i < local_accepts_per_round; ++i) {
          SOCKET connection = local_socket::accept_one(local_listener);
          if (connection == INVALID_SOCKET) break;
          // Once wrapped, the connection is a library transport and shows up in svc_getfdset. If
          // that fails nothing else owns it, so it is closed here.
          if (!svcfd_create(connection, 0, 0)) sys::close_socket(connection);
        }
      } else if (pm.indirect && s == pm.indirect->socket()) {
        pm.indirect->receive();
      } else {
        // Marks the socket as used before its call is served, so that the next sweep counts its
        // idle time from now.
        idle.active(s, now);
        ready_set.push(s);
      }
    }
    if (ready_set.count() != 0) {
      // An interrupt result of 2 ends the loop as a clean stop, before the remaining ready sockets
      // are served.
      if (svc_mt_check_interrupt(ready_set.set()) == 2) break;
      svc_getreqset(ready_set.set());
    }
    // what waits to be sent leaves as the peers read, and connections past
    // their deadlines end
    writable.clear();
    for (SOCKET s : ready_writes) writable.push(s);
    has_deadline = svc_serve_pending(writable.set(), wanted.set(), &deadline) == 1;
  }
  return true;
}

} // namespace

// Start-up order matters: the library comes first, then the sockets, the transports, the table and
// the state file, and only then the loop. The settings are copied into the portmapper object.
int run_portmapper(const settings &config, const std::function<void()> &serving) {
  log_enable(config.foreground && !config.as_service);
  if (!RPCInit(0)) return fail("the library could not start the socket service");
  // Set before any transport exists. A refusal is not fatal; it only changes what the start-up log
  // line says about TCP records.
  const bool nonblocking_records = RPCControl(RPC_CONTROL_BUFFERED_TCP, tcp_record_bound) == 1;

  sockets s;
  // The local socket is opened last, so when open_sockets fails only the UDP and TCP ones can be
  // open.
  if (int status = open_sockets(config, &s)) {
    if (s.udp != INVALID_SOCKET) sys::close_socket(s.udp);
    if (s.tcp != INVALID_SOCKET) sys::close_socket(s.tcp);
    RPCExit();
    return status;
  }
  xprt_handle *udp = svcudp_create(s.udp);
  xprt_handle *tcp = udp ? svctcp_create(s.tcp, 0, 0) : nullptr;
  // The interrupt socket has to exist by now because serve_loop fetches it and waits on it in
  // every round.
  if (!udp || !tcp || svc_mt_interrupt_create() == INVALID_SOCKET) {
    if (s.local != INVALID_SOCKET) local_socket::close(s.local, config.local_socket);
    RPCExit();
    return fail("the library could not serve the sockets");
  }

  portmapper pm(config);
  pm.udp = udp;
  add_own_mappings(pm, config.port, config.local_socket);
  serve(&pm);
  // Protocol 0 keeps the library from announcing the program to a portmapper, which would be this
  // very process before it serves. Registering through the UDP transport is enough for TCP and the
  // local socket too, since calls are matched by program and version.
  for (uint32_t version = 2; version <= 4; ++version) svc_register(udp, portmapper_program, version, dispatch, 0);

  if (config.allow_indirect) {
    pm.indirect = std::make_unique<forwarder>([&pm](const indirect_call &call, bool success) {
      pm.stats.forwarded(call.version, call.program, call.program_version, call.procedure, "udp", success, true);
    });
    pm.indirect->on_withheld(
        [&pm](const sockaddr_in &to) { pm.withheld.note(ipv4_text(endpoint_of(to).host).c_str()); });
    std::string error;
    // Failing to open the forwarder's socket only turns indirect calls off; the null pointer is
    // what serve_loop tests.
    if (!pm.indirect->open(&error)) {
      pm.indirect.reset();
      log_line("indirect calls stay off: no socket to forward them (%s)", error.c_str());
    }
  }
  if (!config.state_file.empty()) {
    restore_state(pm);
    // Set after the restore and then called once, so that the file at once matches the table as it
    // stands after the check.
    pm.changed = [&pm] {
      std::string error;
      if (!save_state(pm.config.state_file, pm.table, &error)) log_line("state not saved: %s", error.c_str());
    };
    pm.changed();
  }

  std::string error;
  // Detaching waits until the sockets are open and the state is read, so that a failure in those
  // steps still gives the caller an exit status.
  if (!config.foreground && !config.as_service && !sys::detach(&error)) return fail("cannot detach: " + error);
  sys::watch_stop_requests();
  log_line("serving program 100000 versions 2-4 on udp and tcp port %u%s%s; indirect calls %s; TCP records %s",
           unsigned(config.port), config.local_socket.empty() ? "" : " and on ", config.local_socket.c_str(),
           pm.indirect ? "on" : "off", nonblocking_records ? "assembled without blocking" : "read while blocking");
  if (serving) serving();

  bool clean = serve_loop(pm, {s.udp, s.tcp}, s.local);

  log_line("stopping");
  if (s.local != INVALID_SOCKET) local_socket::close(s.local, config.local_socket);
  // The forwarder goes before the transports and the library it works beside; RPCExit comes last
  // and pairs with RPCInit.
  pm.indirect.reset();
  svc_destroy(tcp);
  svc_destroy(udp);
  RPCExit();
  return clean ? 0 : 1;
}

} // namespace portmap
