// The C++ back end's codecs over memory streams: rpcgen_bench.x through
// tolvar-rpcgen --cpp, the same messages as rpcgen_bench.c moves through the
// C back end's filters, for the rows of rows/72_rpcgen_cpp.py.
//
//   bench_rpcgen_cpp --case NAME [--ms MILLISECONDS]
//
// Cases: fixed_encode, fixed_decode, mixed_encode, mixed_decode (into the
// same objects each run, so that strings and vectors keep their room, as the
// C side's caller storage does), records_encode and records_decode (the
// 10,000 records of the XDR rows, each record one operation). A run moves RPCGEN_BATCH messages in one
// stream; each message counts as one operation.
#include <cstring>
#include <vector>

#include "rpcgen_bench.hpp"
#include "xdr_bench.h"

namespace {

constexpr unsigned batch = 1000;
std::vector<char> wire(batch * 512);
std::vector<rpcgen_bench::bench_fixed> fixed_source(batch), fixed_target(batch);
std::vector<rpcgen_bench::bench_mixed> mixed_source(batch), mixed_target(batch);
rpcgen_bench::bench_records records_source, records_target;

xdr_stream stream(xdr_op op) {
  xdr_stream xs;
  xdrmem_create(&xs, wire.data(), static_cast<uint32_t>(wire.size()), op);
  return xs;
}

void make() {
  for (unsigned i = 0; i < batch; i++) {
    auto &f = fixed_source[i];
    f.id = static_cast<int32_t>(i);
    f.flags = i * 2654435761u;
    f.x = -static_cast<int32_t>(i);
    f.y = static_cast<int32_t>(i * 7);
    f.z = static_cast<int32_t>(i ^ 0x5a5a);
    f.mode = i % 5;
    f.valid = i % 2 != 0;
    f.state = static_cast<rpcgen_bench::bench_state>(i % 3);
    for (unsigned k = 0; k < 8; k++) f.counters[k] = static_cast<int32_t>(i * 8 + k);
    auto &m = mixed_source[i];
    m.id = i;
    for (unsigned k = 0; k < 20; k++) m.name += static_cast<char>('a' + (i * 7 + k) % 26);
    for (unsigned k = 0; k < 16; k++) m.samples.push_back(static_cast<int32_t>(i * 31 + k));
    for (unsigned t = 0; t < 4; t++) {
      std::string tag;
      for (unsigned k = 0; k < 5 + (i + t) % 4; k++) tag += static_cast<char>('A' + (i + t * 3 + k) % 26);
      m.tags.push_back(tag);
    }
    for (unsigned k = 0; k < 16; k++) m.digest[k] = static_cast<uint8_t>(i + k * 13);
  }
  records_source.resize(BENCH_RECORDS);
  for (unsigned i = 0; i < BENCH_RECORDS; i++) {
    char name[BENCH_NAME_LENGTH + 1];
    bench_record_name(i, name);
    auto &r = records_source[i];
    r.id = static_cast<int32_t>(i);
    r.name = name;
    if (i % 2) r.extra = static_cast<int32_t>(i * 3);
  }
}

template <typename T> int encode_all(const std::vector<T> &from) {
  xdr_stream xs = stream(XDR_OP_ENCODE);
  for (const T &v : from)
    if (!encode(&xs, v)) return 0;
  return 1;
}

int fixed_encode() { return encode_all(fixed_source); }
int mixed_encode() { return encode_all(mixed_source); }

int fixed_decode() {
  xdr_stream xs = stream(XDR_OP_DECODE);
  for (unsigned i = 0; i < batch; i++)
    if (!decode(&xs, fixed_target[i]) || fixed_target[i].id != static_cast<int32_t>(i)) return 0;
  return 1;
}

int mixed_decode() {
  xdr_stream xs = stream(XDR_OP_DECODE);
  for (unsigned i = 0; i < batch; i++)
    if (!decode(&xs, mixed_target[i]) || mixed_target[i].id != i || mixed_target[i].tags.size() != 4) return 0;
  return 1;
}

int records_encode() {
  xdr_stream xs = stream(XDR_OP_ENCODE);
  return rpcgen_bench::codec::put_bench_records(&xs, records_source) ? 1 : 0;
}

int records_decode() {
  xdr_stream xs = stream(XDR_OP_DECODE);
  return rpcgen_bench::codec::get_bench_records(&xs, records_target) && records_target.size() == BENCH_RECORDS ? 1 : 0;
}

struct bench_case {
  const char *name;
  bench_case_fn fn;
  bench_case_fn prepare;
  double per_run; // operations a run does; 0: batch messages
};
const bench_case cases[] = {{"fixed_encode", fixed_encode, nullptr, 0},
                            {"fixed_decode", fixed_decode, fixed_encode, 0},
                            {"mixed_encode", mixed_encode, nullptr, 0},
                            {"mixed_decode", mixed_decode, mixed_encode, 0},
                            {"records_encode", records_encode, nullptr, BENCH_RECORDS},
                            {"records_decode", records_decode, records_encode, BENCH_RECORDS}};

} // namespace

int main(int argc, char **argv) {
  bench_time_limit(120);
  const char *name = bench_opt(argc, argv, "--case", "");
  const double ms = bench_opt_double(argc, argv, "--ms", 200);
  make();
  for (const bench_case &c : cases) {
    if (std::strcmp(c.name, name) != 0) continue;
    if (c.prepare && !c.prepare()) return 1;
    return bench_run_case(name, c.fn, c.per_run ? c.per_run : batch, ms);
  }
  std::fprintf(stderr, "unknown case %s\n", name);
  return 2;
}
