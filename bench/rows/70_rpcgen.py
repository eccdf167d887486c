"""Generated filters over memory streams: rpcgen_bench.x through
tolvar-rpcgen over this library against Debian's rpcgen over libtirpc (one
source, rpcgen_bench.c, built for each side), 1,000 messages a run; the
fixed struct also against a plain byte-swapping loop."""
from programs import run_json
from row import Row, Target


def rows(p):
    def measure(program, case):
        def run():
            r = run_json([p.path(program), "--case", case, "--ms", str(p.xdr_ms)], 120)[-1]
            if "error" in r:
                raise RuntimeError("%s %s: %s" % (program, case, r["error"]))
            return r["ns_per_op"]
        return run

    def sides(case, limit=False):
        return dict(ours=measure("bench_rpcgen_ours", case), baseline=measure("bench_rpcgen_tirpc", case),
                    limit=measure("bench_rpcgen_ours", "limit_" + case) if limit else None,
                    baseline_is="rpcgen + libtirpc", limit_is="plain byte-swapping loop",
                    target=Target("baseline", at_most=1.0))

    fixed = "struct of 16 fixed-size units (8 scalars, int[8])"
    mixed = "struct {id, string of 20, 16 ints<>, 4 strings<>, opaque[16]}"
    for op in ("encode", "decode"):
        yield Row("rpcgen.fixed.%s" % op, "generated filter, %s, %s, memory stream" % (fixed, op), "ns/message",
                  **sides("fixed_" + op, limit=True))
    for op, name in (("encode", "encode"), ("decode", "decode into the caller's storage"),
                     ("decode_free", "decode allocating, then free")):
        yield Row("rpcgen.mixed.%s" % op.replace("_", "-"), "generated filter, %s, %s, memory stream" % (mixed, name),
                  "ns/message", **sides("mixed_" + op))
