"""The C++ back end's codecs over memory streams against the C back end's
filters: rpcgen_bench.x through tolvar-rpcgen --cpp (rpcgen_cpp_bench.cpp)
and through tolvar-rpcgen's C (rpcgen_bench.c), the same 1,000 messages a
run, and the 10,000 records of the XDR rows (ns per record). The C++ decodes
own their strings and vectors, so they are set against the C decodes that
allocate and free."""
from row import Row, Target


def rows(p):
    def measure(program, case):
        return lambda: p.ns_per_op(program, case)

    fixed = "struct of 16 fixed-size units (8 scalars, int[8])"
    mixed = "struct {id, string of 20, 16 ints<>, 4 strings<>, opaque[16]}"
    records = "10,000 records {int, string of 12, optional int}"
    for key, what, case, c_case in (("fixed.encode", fixed + ", encode", "fixed_encode", "fixed_encode"),
                                    ("fixed.decode", fixed + ", decode", "fixed_decode", "fixed_decode"),
                                    ("mixed.encode", mixed + ", encode", "mixed_encode", "mixed_encode"),
                                    ("mixed.decode", mixed + ", decode into owned values", "mixed_decode",
                                     "mixed_decode_free"),
                                    ("records.encode", records + ", encode", "records_encode", "records_encode"),
                                    ("records.decode", records + ", decode into owned values", "records_decode",
                                     "records_decode_free")):
        unit = "ns/record" if key.startswith("records") else "ns/message"
        yield Row("rpcgen.cpp.%s" % key, "C++ codec, %s, memory stream" % what, unit,
                  ours=measure("bench_rpcgen_cpp", case), baseline=measure("bench_rpcgen_ours", c_case),
                  baseline_is="the C back end's filters", target=Target("baseline", at_most=1.0))
