// XDR microbenchmarks of this library, and the same work as plain loops
// (the limit): arrays of a million ints, a MiB of counted bytes, call and
// reply messages and an array of records over memory streams.
//
//   bench_xdr_ours --case NAME [--ms MILLISECONDS]
//
// Cases: array_encode, array_decode, bytes_encode, bytes_decode, call_encode,
// call_decode, reply_encode, reply_decode, records_encode, records_decode,
// records_decode_free, and each of them with the prefix limit_. Elements
// count as operations for arrays, bytes (one MiB) as one, each message and
// each record as one.
//
// The limits are the fastest plain code for the same work: local restrict
// pointers, so that the compiler neither reloads a vector's data pointer nor
// fears that a store aliases the source (the array loops vectorise to
// byte-shuffles), and for records the same copies, checks and allocations
// the filters make.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rpc/message.hpp"
#include "tolvar/rpc.h"

#include "bench_protocol.h"
#include "xdr_bench.h"

namespace {

// Both the source of the array encodes and the destination of the decodes. A decode writes back
// the values the wire took from here, so the contents stay the same from run to run.
std::vector<int32_t> ints(BENCH_ARRAY_COUNT);
// Shared by the array, bytes and record cases. The array needs the most room: 4 bytes of count and
// 4,000,000 of elements, which leaves 64 to spare.
std::vector<char> wire(4 + 4 * BENCH_ARRAY_COUNT + 64);
std::vector<char> bytes(BENCH_BYTES_SIZE);
// Reserves 64 bytes for each message of a batch. With empty credentials and verifiers a call takes
// 40 of them and a reply 24.
char header_wire[BENCH_HEADER_BATCH * 64];
char cred_body[400], verf_body[400];
// Keeps the optimiser from dropping the plain loops' results.
volatile uint32_t sink;

// Each stream starts at the front of wire, so an encode overwrites the previous run's bytes and a
// decode rereads what the last encode left there.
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
  // Zero at first, so the comparison below holds only if the count came off the wire. As p is not
  // null, the elements land in ints and no array is allocated.
  uint32_t n = 0;
  return xdr_array(&xs, &p, &n, BENCH_ARRAY_COUNT, 4, reinterpret_cast<xdr_proc>(xdr_int)) && n == BENCH_ARRAY_COUNT;
}

int bytes_encode() {
  xdr_stream xs = stream(XDR_OP_ENCODE);
  char *p = bytes.data();
  // A MiB is a multiple of 4, so the count and the data take 1,048,580 bytes with no padding after
  // them.
  uint32_t n = BENCH_BYTES_SIZE;
  return xdr_bytes(&xs, &p, &n, BENCH_BYTES_MAX);
}

int bytes_decode() {
  xdr_stream xs = stream(XDR_OP_DECODE);
  char *p = bytes.data();
  uint32_t n = 0;
  return xdr_bytes(&xs, &p, &n, BENCH_BYTES_MAX) && n == BENCH_BYTES_SIZE;
}

// Zeroing the message leaves the credential and the verifier with flavour 0 and length 0. It then
// encodes as ten words: id, direction, the four set below, and two each for credential and
// verifier.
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
    // The id is the message's index in the batch. The messages follow one another in one stream,
    // and call_decode uses the ids to see that it has kept its place.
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
    // A message that took too few or too many bytes would shift the next one, whose id would then
    // not match its index.
    if (!xdr_call_message(&xs, &m) || m.xid != i) return 0;
  }
  return 1;
}

rpc_msg reply_message() {
  rpc_msg m{};
  m.mtype = REPLY;
  m.reply.stat = MSG_ACCEPTED;
  m.reply.accepted.stat = SUCCESS;
  // The results of a successful reply go through this filter. xdr_void moves no bytes, so the
  // reply ends after its sixth word, the accept status.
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

// The message is rebuilt for each reply because the decoder needs the results filter in place
// before it starts, so that setup is part of the measured cost, as the zeroed message is in
// call_decode.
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
  // The swap is unconditional, which gives XDR's big-endian order on a little-endian host: 2
  // becomes the bytes 00 00 00 02. The memcpy lets the word go to an address of any alignment.
  v = __builtin_bswap32(v);
  std::memcpy(at, &v, 4);
}
inline uint32_t get_be(const char *at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return __builtin_bswap32(v);
}

int limit_array_encode() {
  char *__restrict w = wire.data();
  const int32_t *__restrict from = ints.data();
  put_be(w, BENCH_ARRAY_COUNT);
  // Element i sits behind the count at offset 4 + 4 * i, so the first is at 4 and the last at
  // 4,000,000.
  for (uint32_t i = 0; i < BENCH_ARRAY_COUNT; i++) put_be(w + 4 + 4 * i, static_cast<uint32_t>(from[i]));
  return 1;
}

int limit_array_decode() {
  const char *__restrict w = wire.data();
  int32_t *__restrict to = ints.data();
  // The loop below runs for a fixed count, so a wire that announces another one is refused first.
  if (get_be(w) != BENCH_ARRAY_COUNT) return 0;
  for (uint32_t i = 0; i < BENCH_ARRAY_COUNT; i++) to[i] = static_cast<int32_t>(get_be(w + 4 + 4 * i));
  return 1;
}

int limit_bytes_encode() {
  put_be(wire.data(), BENCH_BYTES_SIZE);
  // Opaque bytes need no swapping, so one block copy behind the count is the whole work.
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
    // The same ten words xdr_call_message writes for call_message: id, direction 0 for a call, RPC
    // version 2, program, version, procedure, then flavour and length of the empty credential and
    // verifier. The 40-byte stride packs the messages without gaps.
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
    // Seven words are only summed, not checked. The sum, which may wrap, goes to the volatile
    // sink, so these loads have a visible use and must be made.
    for (int k = 3; k < 10; k++) acc += get_be(w + 4 * k);
  }
  sink = acc;
  return 1;
}

int limit_reply_encode() {
  char *w = header_wire;
  for (uint32_t i = 0; i < BENCH_HEADER_BATCH; i++, w += 24) {
    // Six words, 24 bytes: id, direction 1 for a reply, accepted, the empty verifier's flavour and
    // length, and success.
    const uint32_t units[6] = {i, 1, 0, 0, 0, 0};
    for (int k = 0; k < 6; k++) put_be(w + 4 * k, units[k]);
  }
  return 1;
}

int limit_reply_decode() {
  const char *w = header_wire;
  uint32_t acc = 0;
  for (uint32_t i = 0; i < BENCH_HEADER_BATCH; i++, w += 24) {
    // Only the id and the direction decide failure here; the remaining four words are read into
    // the sum.
    if (get_be(w) != i || get_be(w + 4) != 1) return 0;
    for (int k = 2; k < 6; k++) acc += get_be(w + 4 * k);
  }
  sink = acc;
  return 1;
}

// ---- records ----

struct record {
  int32_t id;
  char *name;
  // Null means absent; on the wire that is a presence word of 0 with no value behind it.
  int32_t *extra;
};

struct record_list {
  uint32_t count;
  record *items;
};

// One filter encodes, decodes and frees, depending on the stream's operation. The order of the
// calls is the wire order, and the first failure stops the rest. Record 0 takes 4 + 16 + 8 = 28
// bytes, and record 1, without extra, takes 24.
int32_t xdr_record(xdr_stream *xs, record *r) {
  return xdr_int(xs, &r->id) && xdr_string(xs, &r->name, BENCH_NAME_MAX) &&
         xdr_pointer(xs, reinterpret_cast<char **>(&r->extra), sizeof(int32_t), reinterpret_cast<xdr_proc>(xdr_int));
}

int32_t xdr_record_list(xdr_stream *xs, record_list *l) {
  return xdr_array(xs, reinterpret_cast<char **>(&l->items), &l->count, BENCH_RECORDS, sizeof(record),
                   reinterpret_cast<xdr_proc>(xdr_record));
}

std::vector<record> source(BENCH_RECORDS), target(BENCH_RECORDS);
std::vector<int32_t> source_extra(BENCH_RECORDS), target_extra(BENCH_RECORDS);
// Each record owns a slot of 17 bytes, the longest allowed name and its terminator, so slot i
// starts at i * 17.
std::vector<char> source_names(BENCH_RECORDS *(BENCH_NAME_MAX + 1)), target_names(BENCH_RECORDS *(BENCH_NAME_MAX + 1));

void make_records() {
  for (uint32_t i = 0; i < BENCH_RECORDS; i++) {
    source_extra[i] = static_cast<int32_t>(i * 3);
    // Even records carry an extra, odd ones none: record 2 points at 6, record 3 at nothing. The
    // pointers into the vectors stay valid because the vectors are never resized.
    source[i] = {static_cast<int32_t>(i), &source_names[i * (BENCH_NAME_MAX + 1)], i % 2 ? nullptr : &source_extra[i]};
    bench_record_name(i, source[i].name);
  }
}

// Decoding into the caller's storage: every record's string and optional
// int point at storage of their own (an absent one comes back null).
void aim_target() {
  for (uint32_t i = 0; i < BENCH_RECORDS; i++)
    target[i] = {0, &target_names[i * (BENCH_NAME_MAX + 1)], &target_extra[i]};
}

int records_encode() {
  xdr_stream xs = stream(XDR_OP_ENCODE);
  record_list l{BENCH_RECORDS, source.data()};
  return xdr_record_list(&xs, &l);
}

int records_decode() {
  // A decode leaves extra null in the odd records, so the pointers are set again before each run.
  // That loop counts towards the measured time.
  aim_target();
  xdr_stream xs = stream(XDR_OP_DECODE);
  record_list l{0, target.data()};
  return xdr_record_list(&xs, &l) && l.count == BENCH_RECORDS;
}

int records_decode_free() {
  xdr_stream xs = stream(XDR_OP_DECODE);
  // A null array makes the filters allocate the records, the names and the extras, which is the
  // cost this case adds to records_decode.
  record_list l{0, nullptr};
  int ok = xdr_record_list(&xs, &l) && l.count == BENCH_RECORDS;
  // Runs after a failed decode too, so that whatever was allocated before the failure is released.
  // The same filter walks the list to free it.
  xdr_free(reinterpret_cast<xdr_proc>(xdr_record_list), &l);
  return ok;
}

int limit_records_encode() {
  char *__restrict w = wire.data();
  const record *__restrict r = source.data();
  put_be(w, BENCH_RECORDS);
  w += 4;
  for (uint32_t i = 0; i < BENCH_RECORDS; i++) {
    put_be(w, static_cast<uint32_t>(r[i].id));
    uint32_t length = static_cast<uint32_t>(std::strlen(r[i].name));
    if (length > BENCH_NAME_MAX) return 0;
    put_be(w + 4, length);
    std::memcpy(w + 8, r[i].name, length);
    // Rounds up to the next multiple of 4: 12 stays 12, while 13 would become 16 and get three
    // zero bytes from the memset.
    uint32_t padded = (length + 3) & ~3u;
    std::memset(w + 8 + length, 0, padded - length);
    w += 8 + padded;
    put_be(w, r[i].extra != nullptr);
    if (r[i].extra) put_be(w + 4, static_cast<uint32_t>(*r[i].extra));
    // Skips the presence word and, if there was one, the value, so that w stands at the next
    // record's id.
    w += r[i].extra ? 8 : 4;
  }
  return 1;
}

// Decodes the wire into records; names and extras come from `name_at` and
// `extra_at` (the caller's storage, or the heap).
template <typename Name, typename Extra> int limit_records_into(record *__restrict r, Name name_at, Extra extra_at) {
  const char *__restrict w = wire.data();
  if (get_be(w) != BENCH_RECORDS) return 0;
  w += 4;
  for (uint32_t i = 0; i < BENCH_RECORDS; i++) {
    r[i].id = static_cast<int32_t>(get_be(w));
    uint32_t length = get_be(w + 4);
    // Checked before anything is copied: at most 16 bytes and the terminator fit the 17-byte slots
    // of the caller's storage.
    if (length > BENCH_NAME_MAX) return 0;
    char *name = name_at(i, length);
    if (!name) return 0;
    std::memcpy(name, w + 8, length);
    name[length] = 0;
    // Stored before the later checks can return, so that limit_records_decode_free finds the block
    // in the record and can free it even if this record fails.
    r[i].name = name;
    w += 8 + ((length + 3) & ~3u);
    uint32_t present = get_be(w);
    // An XDR boolean is 0 or 1; other values are refused.
    if (present > 1) return 0;
    r[i].extra = nullptr;
    if (present) {
      int32_t *extra = extra_at(i);
      if (!extra) return 0;
      *extra = static_cast<int32_t>(get_be(w + 4));
      r[i].extra = extra;
    }
    w += present ? 8 : 4;
  }
  return 1;
}

int limit_records_decode() {
  char *names = target_names.data();
  int32_t *extras = target_extra.data();
  return limit_records_into(
      target.data(), [names](uint32_t i, uint32_t) { return names + i * (BENCH_NAME_MAX + 1); },
      [extras](uint32_t i) { return extras + i; });
}

int limit_records_decode_free() {
  // calloc leaves the pointers null, so if decoding stops halfway the loop below calls free on
  // null for the records never reached, which does nothing.
  auto *r = static_cast<record *>(std::calloc(BENCH_RECORDS, sizeof(record)));
  if (!r) return 0;
  int ok = limit_records_into(
      r, [](uint32_t, uint32_t length) { return static_cast<char *>(std::malloc(length + 1)); },
      [](uint32_t) { return static_cast<int32_t *>(std::malloc(sizeof(int32_t))); });
  for (uint32_t i = 0; i < BENCH_RECORDS; i++) {
    std::free(r[i].name);
    std::free(r[i].extra);
  }
  std::free(r);
  return ok;
}

struct bench_case {
  const char *name;
  bench_case_fn fn;
  // Operations in one run, by which bench_run_case divides the time: a million for the arrays, 1
  // for the MiB of bytes.
  double per_run;
  bench_case_fn prepare; // fills the wire for a decode
};

// A decode is paired with the encoder of its own family, so the library reads its own output and
// the plain loops read theirs.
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
    {"records_encode", records_encode, BENCH_RECORDS, nullptr},
    {"records_decode", records_decode, BENCH_RECORDS, records_encode},
    {"records_decode_free", records_decode_free, BENCH_RECORDS, records_encode},
    {"limit_records_encode", limit_records_encode, BENCH_RECORDS, nullptr},
    {"limit_records_decode", limit_records_decode, BENCH_RECORDS, limit_records_encode},
    {"limit_records_decode_free", limit_records_decode_free, BENCH_RECORDS, limit_records_encode},
};

} // namespace

int main(int argc, char **argv) {
  bench_time_limit(120);
  const char *name = bench_opt(argc, argv, "--case", "");
  double ms = bench_opt_double(argc, argv, "--ms", 200);
  // The unsigned product wraps modulo 2^32 and gives values of both signs: 1 becomes -1640531535
  // and 2 becomes 1013904226.
  for (uint32_t i = 0; i < BENCH_ARRAY_COUNT; i++) ints[i] = static_cast<int32_t>(i * 2654435761u);
  for (uint32_t i = 0; i < BENCH_BYTES_SIZE; i++) bytes[i] = static_cast<char>(i * 31);
  make_records();
  for (const bench_case &c : cases) {
    if (std::strcmp(c.name, name) != 0) continue;
    // Runs once, outside the timing, because later runs of a decode can reread the same wire. If
    // it fails, the program exits with 1 and prints no result.
    if (c.prepare && !c.prepare()) return 1;
    return bench_run_case(c.name, c.fn, c.per_run, ms);
  }
  std::fprintf(stderr, "bench_xdr_ours: unknown case '%s'\n", name);
  return 2;
}
