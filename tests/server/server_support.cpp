// Test support for the server (see server_support.hpp).
#include "server_support.hpp"

#include <chrono>
#include <cstring>

#include "server/socket_set.hpp"

namespace os = tolvar::os;
using namespace tolvar::server;

namespace server_test {

namespace {

// Flavor 9 passes unless its credential has a body.
auth_stat flavor_nine(svc_request *request, rpc_msg *) { return request->req_cred.length ? AUTH_FAILED : AUTH_OK; }

// Every server test runs in one task whose socket table holds 4,096 sockets;
// the table size must be chosen before the first transport exists.
struct server_environment : testing::Environment {
  // GoogleTest runs this once before the first test. Versions 1 and 3 are registered and 2 is left
  // out, so a call for version 2 falls between two known versions.
  void SetUp() override {
    ASSERT_EQ(RPCInit(nullptr), 1);
    RPCControl(26, 4096);
    RPCControl(128, 0); // reports are checked where they matter
    ASSERT_EQ(svc_register(nullptr, prog, 1, dispatch, 0), 1);
    ASSERT_EQ(svc_register(nullptr, prog, 3, dispatch, 0), 1);
    ASSERT_EQ(svc_auth_reg(9, flavor_nine), 0);
  }
};
// The initializer runs before main, and the variable exists only to make that call. GoogleTest
// owns the environment and deletes it.
const testing::Environment *const environment = testing::AddGlobalTestEnvironment(new server_environment);

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = os::htons(port);
  a.sin_addr.s_addr = os::htonl(0x7F000001);
  return a;
}

// A wait of 1500 ms becomes 1 s and 500000 us; 0 ms only polls. A socket whose peer has closed
// also counts as readable, and a failed select answers false.
bool readable(SOCKET s, int ms) {
  os::socket_list one = {1, {s}};
  timeval wait = {ms / 1000, (ms % 1000) * 1000};
  return os::select(0, &one, nullptr, nullptr, &wait) > 0;
}

// Copied with memcpy because the offset need not be aligned. The caller makes sure that at + 4
// lies within the bytes.
uint32_t word_at(const std::string &bytes, size_t at) {
  uint32_t w;
  std::memcpy(&w, bytes.data() + at, 4);
  return os::ntohl(w);
}

} // namespace

void dispatch(svc_request *request, xprt_handle *xprt) {
  switch (request->req_procedure) {
  case proc_null:
    svc_sendreply(xprt, (xdr_proc)xdr_void, nullptr);
    break;
  case proc_add: {
    int32_t pair[2];
    // The two calls read consecutive words of the arguments, so their order decides which is
    // which; the second is skipped when the first fails.
    if (!svc_getargs(xprt, (xdr_proc)xdr_long, &pair[0]) || !svc_getargs(xprt, (xdr_proc)xdr_long, &pair[1])) {
      svcerr_decode(xprt);
      break;
    }
    int32_t sum = pair[0] + pair[1];
    svc_sendreply(xprt, (xdr_proc)xdr_long, &sum);
    break;
  }
  case proc_whoami: {
    // The decoded credential is read as authsys_parms below, which holds only for this flavor.
    if (request->req_cred.flavor != AUTH_UNIX) {
      svcerr_weakauth(xprt);
      break;
    }
    auto *who = static_cast<authsys_parms *>(request->req_decoded_cred);
    struct answer {
      // Writes uid, gid, the group count, the groups and then the name. A 0 from any step ends the
      // encoding as failed.
      static int32_t filter(xdr_stream *xdrs, authsys_parms *p) {
        if (!xdr_long(xdrs, &p->uid) || !xdr_long(xdrs, &p->gid)) return 0;
        uint32_t n = p->gids_len;
        if (!xdr_u_long(xdrs, &n)) return 0;
        for (uint32_t i = 0; i < n; ++i)
          if (!xdr_long(xdrs, &p->gids[i])) return 0;
        return xdr_string(xdrs, &p->machinename, 255);
      }
    };
    svc_sendreply(xprt, (xdr_proc)answer::filter, who);
    break;
  }
  case proc_syserr:
    svcerr_systemerr(xprt);
    break;
  case proc_null_objects: {
    // If the three calls answered 1, 0 and 1, the reply would be 101.
    int32_t answers = svc_getargs(xprt, (xdr_proc)xdr_long, nullptr) * 100 +
                      svc_sendreply(xprt, (xdr_proc)xdr_long, nullptr) * 10 +
                      svc_freeargs(xprt, (xdr_proc)xdr_long, nullptr);
    svc_sendreply(xprt, (xdr_proc)xdr_long, &answers);
    break;
  }
  case proc_sleep: {
    int32_t ms = 0;
    if (!svc_getargs(xprt, (xdr_proc)xdr_long, &ms)) {
      svcerr_decode(xprt);
      break;
    }
    // Blocks the thread that dispatches, so a single-threaded loop serves nobody else meanwhile.
    os::Sleep(DWORD(ms));
    svc_sendreply(xprt, (xdr_proc)xdr_long, &ms);
    break;
  }
  default:
    svcerr_noproc(xprt);
  }
}

void put(std::string &bytes, uint32_t word) {
  uint32_t w = os::htonl(word);
  bytes.append(reinterpret_cast<const char *>(&w), 4);
}

void put_opaque(std::string &bytes, const std::string &body) {
  put(bytes, uint32_t(body.size()));
  bytes += body;
  // XDR pads to a multiple of four: 5 bytes get 3 zeros. The outer remainder turns a padding of 4
  // into 0 when the size already fits, as with 8 bytes.
  bytes.append((4 - body.size() % 4) % 4, '\0');
}

std::string unix_body(uint32_t stamp, const std::string &name, int32_t uid, int32_t gid,
                      const std::vector<int32_t> &gids) {
  std::string b;
  put(b, stamp);
  put_opaque(b, name);
  put(b, uint32_t(uid));
  put(b, uint32_t(gid));
  put(b, uint32_t(gids.size()));
  for (int32_t g : gids) put(b, uint32_t(g));
  return b;
}

std::string call(const call_spec &spec) {
  std::string b;
  // After the xid, 0 is the message type CALL and 2 the RPC protocol version.
  for (uint32_t w : {spec.xid, 0u, 2u, spec.prog, spec.vers, spec.proc, spec.flavor}) put(b, w);
  put_opaque(b, spec.cred);
  // An empty verifier: its flavor, then length 0.
  put(b, AUTH_NONE);
  put(b, 0);
  for (uint32_t w : spec.args) put(b, w);
  return b;
}

bool parse(const std::string &bytes, reply *out) {
  if (bytes.size() < 12 || bytes.size() % 4 || word_at(bytes, 4) != REPLY) return false;
  out->xid = word_at(bytes, 0);
  out->stat = word_at(bytes, 8);
  size_t at = 12;
  if (out->stat == MSG_ACCEPTED) {
    if (bytes.size() < 20) return false;
    // The verifier's flavor and length take 8 bytes and its body is rounded up to whole words. An
    // empty body puts the status at offset 20; a body of 5 bytes takes 8 and puts it at 28. A
    // denied reply has no verifier, so its status stays at 12.
    at += 8 + ((word_at(bytes, 16) + 3) & ~3u); // the verifier
  }
  if (bytes.size() < at + 4) return false;
  out->status = word_at(bytes, at);
  out->rest.clear();
  for (at += 4; at + 4 <= bytes.size(); at += 4) out->rest.push_back(word_at(bytes, at));
  return true;
}

udp_peer::udp_peer() : s(os::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {}
udp_peer::~udp_peer() { os::closesocket(s); }

void udp_peer::send_to(uint16_t port, const std::string &bytes) {
  sockaddr_in to = loopback(port);
  os::sendto(s, bytes.data(), int(bytes.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

bool udp_peer::receive(std::string *bytes, int ms) {
  if (!readable(s, ms)) return false;
  char buffer[9000];
  int n = os::recvfrom(s, buffer, sizeof buffer, 0, nullptr, nullptr);
  // Only a negative count is a failure; an empty datagram is received as an empty string.
  if (n < 0) return false;
  bytes->assign(buffer, size_t(n));
  return true;
}

tcp_peer::tcp_peer(uint16_t port) : s(os::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
  sockaddr_in to = loopback(port);
  // The system completes the connection from the listener's backlog, so this returns before the
  // server loop has accepted it, even on the same thread.
  EXPECT_EQ(os::connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
}
tcp_peer::~tcp_peer() { close(); }

// May be called again: the socket is marked invalid, so the destructor does not close it twice.
void tcp_peer::close() {
  if (s != INVALID_SOCKET) os::closesocket(s);
  s = INVALID_SOCKET;
}

void tcp_peer::send_raw(const std::string &bytes) {
  EXPECT_EQ(os::send(s, bytes.data(), int(bytes.size()), 0), int(bytes.size()));
}

std::string tcp_peer::record(const std::string &bytes) {
  std::string r;
  // The top bit marks the last fragment and the other 31 hold its length: 40 bytes give
  // 0x80000028.
  put(r, 0x80000000u | uint32_t(bytes.size()));
  return r + bytes;
}

bool tcp_peer::receive_record(std::string *bytes, int ms) {
  bytes->clear();
  // One deadline covers all fragments, so a slow sender cannot renew the wait with each piece.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Reads exactly n bytes over as many receives as it takes. With n of 0, an empty fragment, it
  // succeeds without touching the socket.
  auto take = [&](char *to, size_t n) {
    for (size_t got = 0; got < n;) {
      int left = int(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0 || !readable(s, left)) return false;
      int r = os::recv(s, to + got, int(n - got), 0);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  };
  for (bool last = false; !last;) {
    char header[4];
    if (!take(header, 4)) return false;
    uint32_t h = word_at(std::string(header, 4), 0);
    last = h & 0x80000000u;
    std::string fragment(h & 0x7FFFFFFFu, '\0');
    if (!take(fragment.data(), fragment.size())) return false;
    *bytes += fragment;
  }
  return true;
}

bool tcp_peer::closed_by_server(int ms) {
  char c;
  // Data still waiting makes this false and loses one byte, so replies are read first. A reset
  // connection counts as closed.
  return readable(s, ms) && os::recv(s, &c, 1, 0) <= 0;
}

int serve(int ms) {
  std::vector<char> block(socket_set_bytes(4097), 0);
  auto *set = reinterpret_cast<socket_set *>(block.data());
  // select overwrites the set it is given with the ready sockets, so it works on a copy of the
  // registered set.
  svc_getfdset(set);
  timeval wait = {ms / 1000, (ms % 1000) * 1000};
  int ready = os::select(0, reinterpret_cast<os::socket_list *>(set), nullptr, nullptr, &wait);
  if (ready > 0) svc_getreqset(set);
  return ready;
}

bool serve_and_receive(udp_peer &peer, std::string *bytes, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // Short turns let the peer, served on this same thread, be checked between them.
    serve(20);
    if (peer.receive(bytes, 0)) return true;
  }
  return false;
}

bool serve_and_receive(tcp_peer &peer, std::string *bytes, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    serve(20);
    // Once the reply has begun to arrive, the rest is read without serving further. A connection
    // closed by the server is readable too and ends the wait with false.
    if (readable(peer.s, 0)) return peer.receive_record(bytes, 1000);
  }
  return false;
}

xprt_handle *udp_transport() {
  // Created on first use and kept for the process; a failed creation would be kept as well, not
  // retried.
  static xprt_handle *xprt = svcudp_create(INVALID_SOCKET);
  return xprt;
}

xprt_handle *tcp_transport() {
  static xprt_handle *xprt = svctcp_create(INVALID_SOCKET, 0, 0);
  return xprt;
}

} // namespace server_test
