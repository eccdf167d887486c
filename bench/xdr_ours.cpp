// XDR microbenchmarks of this library, and the same work as plain loops
// (the limit): arrays of a million ints, a MiB of counted bytes, and call
// and reply messages over memory streams.
//
//   bench_xdr_ours --case NAME [--ms MILLISECONDS]
//
// Cases: array_encode, array_decode, bytes_encode, bytes_decode, call_encode,
// call_decode, reply_encode, reply_decode; limit_array_encode,
// limit_array_decode, limit_bytes_encode, limit_bytes_decode, limit_call_encode,
// limit_call_decode, limit_reply_encode, limit_reply_decode. Elements count as
// operations for arrays, bytes (one MiB) as one, each message as one.
#include <cstdio>
#include <cstring>
#include <vector>

#include "rpc/message.hpp"
#include "tolvar/rpc.h"

#include "bench_protocol.h"
#include "xdr_bench.h"

namespace {

std::vector<int32_t> ints(BENCH_ARRAY_COUNT);
std::vector<char> wire(4 + 4 * BENCH_ARRAY_COUNT + 64);
std::vector<char> bytes(BENCH_BYTES_SIZE);
char header_wire[BENCH_HEADER_BATCH * 64];
char cred_body[400], verf_body[400];
// Keeps the optimiser from dropping the plain loops' results.
volatile uint32_t sink;

xdr_stream stream(xdr_op op) {
  xdr_stream xs;
  xdrmem_create(&xs, wire.data(), static_cast<uint32_t>(wire.size()), op);
  return xs;
}

int array_encode() {
  xdr_stream xs = stream(XDR_OP_ENCODE);
  char *p = reinterpret_cast<char *>(ints.data());
  uint32_t n = BENCH_ARRAY_COUNT;
  return xdr_array(&xs, &p, &n, BENCH_ARRAY_COUNT, 4, reinterpret_cast<xdr_proc>(xdr_int));
}

int array_decode() {
  xdr_stream xs = stream(XDR_OP_DECODE);
  char *p = reinterpret_cast<char *>(ints.data());
  uint32_t n = 0;
  return xdr_array(&xs, &p, &n, BENCH_ARRAY_COUNT, 4, reinterpret_cast<xdr_proc>(xdr_int)) && n == BENCH_ARRAY_COUNT;
}

int bytes_encode() {
  xdr_stream xs = stream(XDR_OP_ENCODE);
  char *p = bytes.data();
  uint32_t n = BENCH_BYTES_SIZE;
  return xdr_bytes(&xs, &p, &n, BENCH_BYTES_MAX);
}

int bytes_decode() {
  xdr_stream xs = stream(XDR_OP_DECODE);
  char *p = bytes.data();
  uint32_t n = 0;
  return xdr_bytes(&xs, &p, &n, BENCH_BYTES_MAX) && n == BENCH_BYTES_SIZE;
}

rpc_msg call_message() {
  rpc_msg m{};
  m.xid = 0x12345678;
  m.mtype = CALL;
  m.call.rpcvers = 2;
  m.call.prog = BENCH_PROGRAM;
  m.call.vers = BENCH_VERSION;
  m.call.proc = BENCH_PROC_ADD;
  return m;
}

xdr_stream header_stream(xdr_op op) {
  xdr_stream xs;
  xdrmem_create(&xs, header_wire, sizeof header_wire, op);
  return xs;
}

int call_encode() {
  xdr_stream xs = header_stream(XDR_OP_ENCODE);
  rpc_msg m = call_message();
  for (uint32_t i = 0; i < BENCH_HEADER_BATCH; i++) {
    m.xid = i;
    if (!xdr_call_message(&xs, &m)) return 0;
  }
  return 1;
}

int call_decode() {
  xdr_stream xs = header_stream(XDR_OP_DECODE);
  for (uint32_t i = 0; i < BENCH_HEADER_BATCH; i++) {
    // as a server transport does: bodies point at its own storage
    rpc_msg m{};
    m.call.cred.body = cred_body;
    m.call.verf.body = verf_body;
    if (!xdr_call_message(&xs, &m) || m.xid != i) return 0;
  }
  return 1;
}

rpc_msg reply_message() {
  rpc_msg m{};
  m.mtype = REPLY;
  m.reply.stat = MSG_ACCEPTED;
  m.reply.accepted.stat = SUCCESS;
  m.reply.accepted.results.filter = reinterpret_cast<xdr_proc>(xdr_void);
  return m;
}

int reply_encode() {
  xdr_stream xs = header_stream(XDR_OP_ENCODE);
  rpc_msg m = reply_message();
  for (uint32_t i = 0; i < BENCH_HEADER_BATCH; i++) {
    m.xid = i;
    if (!xdr_replymsg(&xs, &m)) return 0;
  }
  return 1;
}

int reply_decode() {
  xdr_stream xs = header_stream(XDR_OP_DECODE);
  for (uint32_t i = 0; i < BENCH_HEADER_BATCH; i++) {
    // as a client transport does: a verifier without body, results through xdr_void
    rpc_msg m = reply_message();
    if (!xdr_replymsg(&xs, &m) || m.xid != i) return 0;
  }
  return 1;
}

// The plain loops: the same bytes moved with byte swaps and copies.
inline void put_be(char *at, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(at, &v, 4);
}
inline uint32_t get_be(const char *at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return __builtin_bswap32(v);
}

int limit_array_encode() {
  char *w = wire.data();
  put_be(w, BENCH_ARRAY_COUNT);
  for (uint32_t i = 0; i < BENCH_ARRAY_COUNT; i++) put_be(w + 4 + 4 * i, static_cast<uint32_t>(ints[i]));
  return 1;
}

int limit_array_decode() {
  const char *w = wire.data();
  if (get_be(w) != BENCH_ARRAY_COUNT) return 0;
  for (uint32_t i = 0; i < BENCH_ARRAY_COUNT; i++) ints[i] = static_cast<int32_t>(get_be(w + 4 + 4 * i));
  return 1;
}

int limit_bytes_encode() {
  put_be(wire.data(), BENCH_BYTES_SIZE);
  std::memcpy(wire.data() + 4, bytes.data(), BENCH_BYTES_SIZE);
  return 1;
}

int limit_bytes_decode() {
  if (get_be(wire.data()) != BENCH_BYTES_SIZE) return 0;
  std::memcpy(bytes.data(), wire.data() + 4, BENCH_BYTES_SIZE);
  return 1;
}

int limit_call_encode() {
  char *w = header_wire;
  for (uint32_t i = 0; i < BENCH_HEADER_BATCH; i++, w += 40) {
    const uint32_t units[10] = {i, 0, 2, BENCH_PROGRAM, BENCH_VERSION, BENCH_PROC_ADD, 0, 0, 0, 0};
    for (int k = 0; k < 10; k++) put_be(w + 4 * k, units[k]);
  }
  return 1;
}

int limit_call_decode() {
  const char *w = header_wire;
  uint32_t acc = 0;
  for (uint32_t i = 0; i < BENCH_HEADER_BATCH; i++, w += 40) {
    if (get_be(w) != i || get_be(w + 4) != 0 || get_be(w + 8) != 2) return 0;
    for (int k = 3; k < 10; k++) acc += get_be(w + 4 * k);
  }
  sink = acc;
  return 1;
}

int limit_reply_encode() {
  char *w = header_wire;
  for (uint32_t i = 0; i < BENCH_HEADER_BATCH; i++, w += 24) {
    const uint32_t units[6] = {i, 1, 0, 0, 0, 0};
    for (int k = 0; k < 6; k++) put_be(w + 4 * k, units[k]);
  }
  return 1;
}

int limit_reply_decode() {
  const char *w = header_wire;
  uint32_t acc = 0;
  for (uint32_t i = 0; i < BENCH_HEADER_BATCH; i++, w += 24) {
    if (get_be(w) != i || get_be(w + 4) != 1) return 0;
    for (int k = 2; k < 6; k++) acc += get_be(w + 4 * k);
  }
  sink = acc;
  return 1;
}

struct bench_case {
  const char *name;
  bench_case_fn fn;
  double per_run;
  bench_case_fn prepare; // fills the wire for a decode
};

const bench_case cases[] = {
    {"array_encode", array_encode, BENCH_ARRAY_COUNT, nullptr},
    {"array_decode", array_decode, BENCH_ARRAY_COUNT, array_encode},
    {"bytes_encode", bytes_encode, 1, nullptr},
    {"bytes_decode", bytes_decode, 1, bytes_encode},
    {"call_encode", call_encode, BENCH_HEADER_BATCH, nullptr},
    {"call_decode", call_decode, BENCH_HEADER_BATCH, call_encode},
    {"reply_encode", reply_encode, BENCH_HEADER_BATCH, nullptr},
    {"reply_decode", reply_decode, BENCH_HEADER_BATCH, reply_encode},
    {"limit_array_encode", limit_array_encode, BENCH_ARRAY_COUNT, nullptr},
    {"limit_array_decode", limit_array_decode, BENCH_ARRAY_COUNT, limit_array_encode},
    {"limit_bytes_encode", limit_bytes_encode, 1, nullptr},
    {"limit_bytes_decode", limit_bytes_decode, 1, limit_bytes_encode},
    {"limit_call_encode", limit_call_encode, BENCH_HEADER_BATCH, nullptr},
    {"limit_call_decode", limit_call_decode, BENCH_HEADER_BATCH, limit_call_encode},
    {"limit_reply_encode", limit_reply_encode, BENCH_HEADER_BATCH, nullptr},
    {"limit_reply_decode", limit_reply_decode, BENCH_HEADER_BATCH, limit_reply_encode},
};

} // namespace

int main(int argc, char **argv) {
  bench_time_limit(120);
  const char *name = bench_opt(argc, argv, "--case", "");
  double ms = bench_opt_double(argc, argv, "--ms", 200);
  for (uint32_t i = 0; i < BENCH_ARRAY_COUNT; i++) ints[i] = static_cast<int32_t>(i * 2654435761u);
  for (uint32_t i = 0; i < BENCH_BYTES_SIZE; i++) bytes[i] = static_cast<char>(i * 31);
  for (const bench_case &c : cases) {
    if (std::strcmp(c.name, name) != 0) continue;
    if (c.prepare && !c.prepare()) return 1;
    return bench_run_case(c.name, c.fn, c.per_run, ms);
  }
  std::fprintf(stderr, "bench_xdr_ours: unknown case '%s'\n", name);
  return 2;
}
