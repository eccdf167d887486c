// The key-value client: finds the server through HOST's portmapper and
// calls each procedure of kv.x, synchronously and then asynchronously,
// checking every answer. Exits 0 when all were right. The same run may be
// repeated against one server.
//
//   kv-client-cpp HOST udp|tcp
#include <algorithm>
#include <cstdio>
#include <string>

#include "kv.hpp"

namespace {

int failed = 0;

void check(bool ok, const char *what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failed;
}

kv::kv_value bytes(const std::string &text) { return kv::kv_value(text.begin(), text.end()); }

bool has(const kv::kv_keys &keys, const char *key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

void synchronous(const char *host, const char *protocol) {
  kv::KV_V1_client c(host, protocol);
  if (!c) {
    std::printf("FAIL no client: %s\n", clnt_spcreateerror(host));
    ++failed;
    return;
  }
  check(c.KV_NULL().ok(), "NULL");
  auto put = c.KV_PUT("alpha", bytes("one"));
  check(put && put.value == kv::kv_status::KV_OK, "PUT alpha");
  put = c.KV_PUT("beta", bytes("twenty-two"));
  check(put && put.value == kv::kv_status::KV_OK, "PUT beta");

  auto got = c.KV_GET("alpha");
  check(got && got.value.status() == kv::kv_status::KV_OK && got.value.value() == bytes("one"), "GET alpha");

  auto gone = c.KV_DELETE("beta");
  check(gone && gone.value == kv::kv_status::KV_OK, "DELETE beta");
  gone = c.KV_DELETE("beta");
  check(gone && gone.value == kv::kv_status::KV_NOTFOUND, "DELETE beta again: not found");
  got = c.KV_GET("beta");
  check(got && got.value.status() == kv::kv_status::KV_NOTFOUND, "GET beta: not found");

  auto keys = c.KV_LIST();
  check(keys && has(keys.value, "alpha") && !has(keys.value, "beta"), "LIST: alpha, no beta");

  // a key past the bound never leaves the client
  put = c.KV_PUT(std::string(kv::KV_MAXKEY + 1, 'k'), bytes("x"));
  check(put.status == RPC_STAT_CANT_ENCODE_ARGS, "PUT of a key too long: not encoded");
}

void asynchronous(const char *host, const char *protocol) {
  kv::KV_V1_async_client a(host, protocol, 8);
  if (!a) {
    std::printf("FAIL no asynchronous client: %s\n", clnt_spcreateerror(host));
    ++failed;
    return;
  }
  bool put_done = false;
  rpc_status started = a.KV_PUT("gamma", bytes("three"), [&](tolvar::cxx::result<kv::kv_status> &&r) {
    put_done = r && r.value == kv::kv_status::KV_OK;
  });
  check(started == RPC_STAT_SUCCESS, "async PUT gamma started");
  std::future<tolvar::cxx::result<kv::kv_lookup>> alpha = a.KV_GET("alpha");
  a.drain(); // completions run here
  check(put_done, "async PUT gamma");
  tolvar::cxx::result<kv::kv_lookup> got = alpha.get();
  check(got && got.value.status() == kv::kv_status::KV_OK && got.value.value() == bytes("one"), "async GET alpha");
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HOST udp|tcp\n", argv[0]);
    return 2;
  }
  if (!RPCInit(nullptr)) return 1;
  synchronous(argv[1], argv[2]);
  asynchronous(argv[1], argv[2]);
  RPCExit();
  std::printf("%s\n", failed ? "kv-client: failed" : "kv-client: all right");
  return failed ? 1 : 0;
}
