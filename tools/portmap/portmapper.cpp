#include "portmapper.hpp"

#include <cstring>
#include <initializer_list>
#include <ctime>

#include "address.hpp"
#include "local_socket.hpp"
#include "rpcb_xdr.hpp"
#include "system.hpp"

namespace portmap {

namespace {

portmapper *pm = nullptr;

// Procedures of versions 3 and 4 (version 2's are PMAPPROC_*).
enum : uint32_t {
  rpcb_null = 0,
  rpcb_set = 1,
  rpcb_unset = 2,
  rpcb_getaddr = 3,
  rpcb_dump = 4,
  rpcb_callit = 5, // BCAST in version 4
  rpcb_gettime = 6,
  rpcb_uaddr2taddr = 7,
  rpcb_taddr2uaddr = 8,
  rpcb_getversaddr = 9,
  rpcb_indirect = 10,
  rpcb_getaddrlist = 11,
  rpcb_getstat = 12,
};

// The fixed part of a reply: xid, type, reply status, an empty verifier,
// accept status.
constexpr uint32_t reply_header = 24;
// The part of a call before its credential: xid, type, RPC version,
// program, version, procedure; then the credential and the verifier, each
// a flavor and a length.
constexpr uint32_t call_header = 40;
// Room to measure an answer that may be withheld: it must fit a datagram.
constexpr uint32_t datagram_room = 9000;

uint32_t padded(uint32_t n) { return (n + 3) & ~3u; }

enum class via { udp, tcp, local };

struct caller {
  via transport;
  sockaddr_in peer;
  requester who;
  bool may_change; // the loopback network or the local socket
  const char *netid;
  svc_request *request;
  xprt_handle *xprt;
};

caller identify(svc_request *request, xprt_handle *xprt) {
  caller c{via::tcp, xprt->xp_peer_addr, requester{}, false, "tcp", request, xprt};
  if (xprt == pm->udp) {
    c.transport = via::udp;
    c.netid = "udp";
    c.may_change = is_loopback(c.peer);
  } else if (c.peer.sin_family == AF_INET) {
    c.may_change = is_loopback(c.peer);
  } else if (std::optional<std::string> owner = local_socket::peer_owner(xprt->xp_socket)) {
    c.transport = via::local;
    c.netid = "local";
    c.who.local = true;
    c.who.owner = *owner;
    c.may_change = true;
  }
  return c;
}

// The size of the caller's datagram as far as the call shows it: its header,
// credential and arguments, and a verifier taken as empty, so that the
// estimate never exceeds the datagram.
uint32_t request_size(const caller &c, uint32_t args_size) {
  return call_header + padded(c.request->req_cred.length) + args_size;
}

// Sends an answer. Over UDP to a sender off the loopback network, an answer
// larger than its request (args_size measures the arguments) is withheld,
// so that a spoofed sender cannot make this port a reflector that
// multiplies what it is sent.
void answer(const caller &c, xdr_proc filter, const void *result, uint32_t args_size) {
  if (c.transport == via::udp && !pm->config.udp_large_answers && !is_loopback(c.peer)) {
    uint32_t size = encoded_size(filter, result, datagram_room);
    if (size == 0 || reply_header + padded(c.xprt->xp_reply_verf.length) + size > request_size(c, args_size)) {
      pm->withheld.note(ipv4_text(endpoint_of(c.peer).host).c_str());
      return;
    }
  }
  svc_sendreply(c.xprt, filter, const_cast<void *>(result));
}

void answer_bool(const caller &c, bool value) {
  int32_t word = value;
  svc_sendreply(c.xprt, (xdr_proc)xdr_bool, &word);
}

// The host part of this machine's address as the caller reaches it.
std::optional<uint32_t> host_seen_by(const caller &c) {
  if (c.transport == via::local || is_loopback(c.peer)) return loopback_host;
  sockaddr_in local;
  bool known = c.transport == via::tcp ? sys::local_address(c.xprt->xp_socket, &local)
                                       : sys::local_address_toward(c.peer, &local);
  if (!known) return std::nullopt;
  return endpoint_of(local).host;
}

// A mapping's address as the caller can use it: a registration on every
// address of this machine (0.0.0.0) answers with the address the caller
// reaches this machine at.
std::string merged_address(const caller &c, const mapping_entry &e) {
  std::optional<endpoint> where = parse_ipv4_uaddr(e.uaddr);
  if (!where || where->host != 0) return e.uaddr;
  std::optional<uint32_t> host = host_seen_by(c);
  if (!host) return e.uaddr;
  where->host = *host;
  return ipv4_uaddr(*where);
}

// Text from a caller, for the log: bytes that are not printable become '?'.
std::string printable(std::string text) {
  for (char &ch : text)
    if (ch < ' ' || ch > '~') ch = '?';
  return text;
}

void table_changed(const char *what, const mapping_entry &e) {
  log_line("%s %lu %lu %s %s (owner %s)", what, static_cast<unsigned long>(e.program),
           static_cast<unsigned long>(e.version), printable(e.netid).c_str(), printable(e.uaddr).c_str(),
           e.owner.c_str());
  if (pm->changed) pm->changed();
}

// Who asked, for the log.
std::string requester_text(const caller &c) {
  if (c.transport == via::local)
    return c.who.superuser() ? "the superuser through the local socket"
                             : "user " + c.who.owner + " through the local socket";
  return c.peer.sin_family == AF_INET ? ipv4_text(endpoint_of(c.peer).host) : "?";
}

// A change from off this machine: refused, and logged at most once a minute
// with the count, since any host can send them by the thousand.
void refuse_remote(const caller &c, const char *what) {
  pm->refused_remote.note((std::string(what) + " from " + requester_text(c)).c_str());
}

// ---- changes ----

bool set_mapping(const caller &c, mapping_entry entry) {
  entry.owner = c.who.owner;
  entry.local = c.who.local;
  set_outcome outcome = pm->table.set(entry);
  if (outcome == set_outcome::added) table_changed("set", entry);
  if (outcome == set_outcome::added || outcome == set_outcome::already) return true;
  log_line("SET %lu %lu %s %s by %s refused: %s", static_cast<unsigned long>(entry.program),
           static_cast<unsigned long>(entry.version), printable(entry.netid).c_str(), printable(entry.uaddr).c_str(),
           requester_text(c).c_str(), outcome_text(outcome));
  return false;
}

// Removes the mappings of program and version on each netid given (an
// empty netid: on all). Succeeds, as rpcbind's does, unless a mapping it
// names is another owner's: none there is no failure.
struct unset_result {
  bool done = true;
  bool removed = false;
};
unset_result unset_mappings(const caller &c, uint32_t program, uint32_t version,
                            std::initializer_list<std::string> netids) {
  unset_result result;
  std::vector<mapping_entry> refused;
  for (const std::string &netid : netids)
    for (const mapping_entry &e : pm->table.unset(program, version, netid, c.who, &refused)) {
      log_line("unset %lu %lu %s %s (owner %s)", static_cast<unsigned long>(e.program),
               static_cast<unsigned long>(e.version), printable(e.netid).c_str(), printable(e.uaddr).c_str(),
               e.owner.c_str());
      result.removed = true;
    }
  for (const mapping_entry &e : refused) {
    std::string owner = e.owner == "superuser" ? "the superuser" : "user " + e.owner;
    log_line("UNSET %lu %lu %s by %s refused: registered through the local socket by %s, who alone (or the "
             "superuser) may remove it",
             static_cast<unsigned long>(e.program), static_cast<unsigned long>(e.version), printable(e.netid).c_str(),
             requester_text(c).c_str(), owner.c_str());
  }
  result.done = refused.empty();
  if (result.removed && pm->changed) pm->changed();
  return result;
}

// ---- indirect calls ----

void indirect_call_from(const caller &c, uint32_t version, const indirect_args &args) {
  // Only over UDP, only when allowed, never to the portmapper itself, and
  // only to a program registered here: anything else gets no answer.
  if (!pm->indirect || c.transport != via::udp || args.program == portmapper_program) return;
  const mapping_entry *e = pm->table.find(args.program, args.version, "udp", false);
  if (!e) return;
  std::optional<endpoint> target = parse_ipv4_uaddr(e->uaddr);
  if (!target) return;
  indirect_call call;
  call.version = version;
  // The library keeps the datagram it received in the UDP transport's
  // buffer; its first word is the caller's transaction id.
  const auto *datagram = static_cast<const unsigned char *>(c.xprt->xp_private);
  call.caller_xid =
      uint32_t(datagram[0]) << 24 | uint32_t(datagram[1]) << 16 | uint32_t(datagram[2]) << 8 | datagram[3];
  call.caller = c.peer;
  call.answer_from = c.xprt->xp_socket;
  call.request_size = request_size(c, 16 + padded(args.length));
  call.may_grow = pm->config.udp_large_answers || is_loopback(c.peer);
  call.program = args.program;
  call.program_version = args.version;
  call.procedure = args.procedure;
  call.target = endpoint{loopback_host, target->port};
  call.target_uaddr = merged_address(c, *e);
  pm->indirect->forward(call, args.bytes, args.length);
}

// UADDR2TADDR's argument, into the caller's block of uaddr_max + 1 bytes.
int32_t xdr_uaddr_arg(xdr_stream *xdrs, char **text) { return xdr_string(xdrs, text, uaddr_max); }

bool get_indirect_args(const caller &c, indirect_args *args, char *block) {
  std::memset(args, 0, sizeof *args);
  args->bytes = block;
  return svc_getargs(c.xprt, (xdr_proc)xdr_indirect_args, args);
}

// ---- version 2 ----

void serve_v2(const caller &c) {
  switch (c.request->req_procedure) {
  case PMAPPROC_NULL:
    svc_sendreply(c.xprt, (xdr_proc)xdr_void, nullptr);
    return;
  case PMAPPROC_SET:
  case PMAPPROC_UNSET:
  case PMAPPROC_GETPORT: {
    mapping m;
    if (!svc_getargs(c.xprt, (xdr_proc)xdr_pmap, &m)) {
      svcerr_decode(c.xprt);
      return;
    }
    const char *netid = netid_of(m.prot);
    if (c.request->req_procedure == PMAPPROC_GETPORT) {
      const mapping_entry *e = netid ? pm->table.find(m.prog, m.vers, netid, true) : nullptr;
      std::optional<uint16_t> port = e ? uaddr_port(e->uaddr) : std::nullopt;
      pm->stats.lookup(2, m.prog, m.vers, netid ? netid : "", port.has_value());
      uint32_t word = port ? *port : 0;
      svc_sendreply(c.xprt, (xdr_proc)xdr_u_int, &word);
      return;
    }
    bool done = false;
    if (!c.may_change) {
      refuse_remote(c, c.request->req_procedure == PMAPPROC_SET ? "SET" : "UNSET");
    } else if (c.request->req_procedure == PMAPPROC_SET) {
      if (netid && m.port > 0 && m.port <= 0xFFFF) {
        mapping_entry entry;
        entry.program = m.prog;
        entry.version = m.vers;
        entry.netid = netid;
        entry.uaddr = ipv4_uaddr(endpoint{0, uint16_t(m.port)});
        done = set_mapping(c, entry);
      } else {
        log_line("SET %lu %lu by %s refused: protocol %lu port %lu is not a udp or tcp port",
                 static_cast<unsigned long>(m.prog), static_cast<unsigned long>(m.vers), requester_text(c).c_str(),
                 static_cast<unsigned long>(m.prot), static_cast<unsigned long>(m.port));
      }
      if (done) ++pm->stats.of(2).sets;
    } else {
      // version 2 knows only the IPv4 udp and tcp mappings
      unset_result result = unset_mappings(c, m.prog, m.vers, {"udp", "tcp"});
      done = result.done;
      if (result.removed) ++pm->stats.of(2).unsets;
    }
    answer_bool(c, done);
    return;
  }
  case PMAPPROC_DUMP:
    answer(c, (xdr_proc)xdr_pmap_dump, &pm->table, 0);
    return;
  case PMAPPROC_CALLIT: {
    indirect_args args;
    std::vector<char> block(indirect_args_max);
    if (!get_indirect_args(c, &args, block.data())) return; // no answer on failure
    indirect_call_from(c, 2, args);
    return;
  }
  default:
    svcerr_noproc(c.xprt);
  }
}

// ---- versions 3 and 4 ----

// Frees what svc_getargs allocated for an rpcb argument when it goes out of
// scope.
struct rpcb_argument {
  explicit rpcb_argument(xprt_handle *xprt) : xprt(xprt) { std::memset(&args, 0, sizeof args); }
  ~rpcb_argument() { svc_freeargs(xprt, (xdr_proc)xdr_rpcb_args, &args); }
  bool decode() { return svc_getargs(xprt, (xdr_proc)xdr_rpcb_args, &args); }
  std::string netid() const { return args.netid ? args.netid : ""; }
  std::string uaddr() const { return args.uaddr ? args.uaddr : ""; }
  uint32_t size() const { return encoded_size((xdr_proc)xdr_rpcb_args, &args, datagram_room); }
  xprt_handle *xprt;
  rpcb_args args;
};

void serve_address(const caller &c, uint32_t version, const rpcb_args &args, const std::string &asked, bool any_version,
                   uint32_t args_size) {
  std::string netid = asked.empty() ? c.netid : asked;
  const mapping_entry *e = pm->table.find(args.program, args.version, netid, any_version);
  pm->stats.lookup(version, args.program, args.version, netid, e != nullptr);
  std::string address = e ? merged_address(c, *e) : "";
  answer(c, (xdr_proc)xdr_text_answer, &address, args_size);
}

void serve_address_list(const caller &c, const rpcb_args &args, uint32_t args_size) {
  std::vector<address_entry> list;
  for (const mapping_entry &e : pm->table.entries()) {
    if (e.program != args.program || e.version != args.version || !protocol_of(e.netid)) continue;
    list.push_back(address_entry{merged_address(c, e), e.netid, e.netid == "udp" ? 1u : 3u, "inet", e.netid});
  }
  pm->stats.lookup(4, args.program, args.version, c.netid, !list.empty());
  answer(c, (xdr_proc)xdr_address_list, &list, args_size);
}

void serve_v3_v4(const caller &c, uint32_t version) {
  uint32_t procedure = c.request->req_procedure;
  switch (procedure) {
  case rpcb_null:
    svc_sendreply(c.xprt, (xdr_proc)xdr_void, nullptr);
    return;
  case rpcb_set:
  case rpcb_unset:
  case rpcb_getaddr:
  case rpcb_getversaddr:
  case rpcb_getaddrlist: {
    if (version == 3 && procedure > rpcb_taddr2uaddr) break;
    rpcb_argument arg(c.xprt);
    if (!arg.decode()) {
      svcerr_decode(c.xprt);
      return;
    }
    std::string netid = arg.netid();
    if (procedure == rpcb_getaddr || procedure == rpcb_getversaddr) {
      uint32_t size = c.transport == via::udp ? arg.size() : 0;
      serve_address(c, version, arg.args, netid, procedure == rpcb_getaddr, size);
      return;
    }
    if (procedure == rpcb_getaddrlist) {
      serve_address_list(c, arg.args, c.transport == via::udp ? arg.size() : 0);
      return;
    }
    bool done = false;
    if (!c.may_change) {
      refuse_remote(c, procedure == rpcb_set ? "SET" : "UNSET");
    } else if (procedure == rpcb_set) {
      if (accepted_netid(netid, c.who.local)) {
        mapping_entry entry;
        entry.program = arg.args.program;
        entry.version = arg.args.version;
        entry.netid = netid;
        entry.uaddr = arg.uaddr();
        done = set_mapping(c, entry);
      } else {
        log_line("SET %lu %lu by %s refused: netid \"%s\" is not kept%s", static_cast<unsigned long>(arg.args.program),
                 static_cast<unsigned long>(arg.args.version), requester_text(c).c_str(), printable(netid).c_str(),
                 c.who.local ? "" : " (local netids only through the local socket)");
      }
      if (done) ++pm->stats.of(version).sets;
    } else {
      unset_result result = unset_mappings(c, arg.args.program, arg.args.version, {netid});
      done = result.done;
      if (result.removed) ++pm->stats.of(version).unsets;
    }
    answer_bool(c, done);
    return;
  }
  case rpcb_dump:
    answer(c, (xdr_proc)xdr_rpcb_dump, &pm->table, 0);
    return;
  case rpcb_callit:
  case rpcb_indirect: {
    if (version == 3 && procedure == rpcb_indirect) break;
    indirect_args args;
    std::vector<char> block(indirect_args_max);
    if (!get_indirect_args(c, &args, block.data())) return; // no answer on failure
    indirect_call_from(c, version, args);
    return;
  }
  case rpcb_gettime: {
    uint32_t now = uint32_t(std::time(nullptr));
    svc_sendreply(c.xprt, (xdr_proc)xdr_u_int, &now);
    return;
  }
  case rpcb_uaddr2taddr: {
    char block[uaddr_max + 1];
    char *text = block;
    if (!svc_getargs(c.xprt, (xdr_proc)xdr_uaddr_arg, &text)) {
      svcerr_decode(c.xprt);
      return;
    }
    netbuf_arg taddr{};
    if (std::optional<endpoint> where = parse_ipv4_uaddr(text)) {
      sockaddr_in address = sockaddr_of(*where);
      taddr.maxlen = taddr.length = sizeof address;
      std::memcpy(taddr.block, &address, sizeof address);
    }
    answer(c, (xdr_proc)xdr_netbuf_arg, &taddr, c.transport == via::udp ? 4 + padded(uint32_t(std::strlen(text))) : 0);
    return;
  }
  case rpcb_taddr2uaddr: {
    netbuf_arg taddr{};
    if (!svc_getargs(c.xprt, (xdr_proc)xdr_netbuf_arg, &taddr)) {
      svcerr_decode(c.xprt);
      return;
    }
    std::string text;
    sockaddr_in address;
    if (taddr.length >= 8 && taddr.length <= sizeof address) {
      std::memset(&address, 0, sizeof address);
      std::memcpy(&address, taddr.block, taddr.length);
      if (address.sin_family == AF_INET) text = ipv4_uaddr(endpoint_of(address));
    }
    answer(c, (xdr_proc)xdr_text_answer, &text, 8 + padded(taddr.length));
    return;
  }
  case rpcb_getstat:
    if (version == 3) break;
    answer(c, (xdr_proc)xdr_statistics, &pm->stats, 0);
    return;
  default:
    break;
  }
  svcerr_noproc(c.xprt);
}

} // namespace

void serve(portmapper *instance) { pm = instance; }

void dispatch(svc_request *request, xprt_handle *xprt) {
  caller c = identify(request, xprt);
  uint32_t version = request->req_version;
  pm->stats.call(version, request->req_procedure);
  if (version == 2)
    serve_v2(c);
  else
    serve_v3_v4(c, version);
}

void add_own_mappings(portmapper &pm, uint16_t port, const std::string &local_socket) {
  const std::string uaddr = ipv4_uaddr(endpoint{0, port});
  for (const char *netid : {"tcp", "udp"})
    for (uint32_t version = 4; version >= 2; --version)
      pm.table.add_own(mapping_entry{portmapper_program, version, netid, uaddr, "superuser", false, true});
  if (!local_socket.empty())
    for (uint32_t version = 4; version >= 3; --version)
      pm.table.add_own(mapping_entry{portmapper_program, version, "local", local_socket, "superuser", true, true});
}

} // namespace portmap
