"""What calls and connections cost in memory: heap allocations per call in
steady state, and the resident memory of idle connections."""
from row import Row, Target, buffers


def rows(p):
    for role in ("client", "server"):
        for proto in ("udp", "tcp"):
            yield Row("alloc.%s.%s" % (role, proto), "heap allocations per call, %s, %s" % (role, proto.upper()),
                      "allocations", ours=lambda r=role, t=proto: p.allocations("ours", t, r),
                      baseline=lambda r=role, t=proto: p.allocations("tirpc", t, r),
                      limit=lambda: 0.0, limit_is="bound: none", buffers=buffers() if proto == "tcp" else None,
                      target=Target("value", at_most=0))
    idle = 100 if p.smoke else 1000
    for label, ours, tirpc in (("defaults", 0, 0), ("equal-4000", 4000, 4000), ("equal-64k", 65536, 65536)):
        yield Row("memory.idle.%s" % label, "resident memory of a server with %d idle TCP connections" % idle,
                  "bytes/connection", ours=lambda b=ours: p.resident("ours", idle, b),
                  baseline=lambda b=tirpc: p.resident("tirpc", idle, b), limit=lambda: p.resident("raw", idle),
                  limit_is="a plain socket each", buffers=buffers(ours, tirpc))
