"""XDR over memory streams: each library's filters against the fastest
plain loops for the same bytes (bench_xdr_ours --case limit_...)."""
from row import Row, Target


def rows(p):
    def sides(case, scale=1.0):
        return dict(ours=lambda: p.xdr("ours", case) * scale, baseline=lambda: p.xdr("tirpc", case) * scale,
                    limit=lambda: p.xdr("limit", case) * scale)

    for op in ("encode", "decode"):
        yield Row("xdr.array.%s" % op, "xdr_array of 1,000,000 ints, %s, memory stream" % op, "ns/element",
                  target=Target("limit", at_most=1.5), **sides("array_" + op))
    for op in ("encode", "decode"):
        yield Row("xdr.bytes.%s" % op, "1 MiB xdr_bytes, %s, memory stream" % op, "us/MiB",
                  limit_is="memcpy", target=Target("limit", at_most=1.2), **sides("bytes_" + op, 0.001))
    for what in ("call", "reply"):
        for op in ("encode", "decode"):
            yield Row("xdr.%s-header.%s" % (what, op), "%s header %s" % (what, op), "ns/message",
                      target=Target("baseline", at_most=1.0), **sides("%s_%s" % (what, op)))
    for op, name in (("encode", "encode"), ("decode", "decode into the caller's storage"),
                     ("decode_free", "decode allocating, then free")):
        yield Row("xdr.records.%s" % op.replace("_", "-"),
                  "10,000 records {int, string of 12, optional int}, %s, memory stream" % name, "ns/record",
                  **sides("records_" + op))
