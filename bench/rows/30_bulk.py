"""Bulk transfers over TCP and UDP: a 1 MiB argument, and READ-shaped calls
(16 bytes of arguments, an opaque reply). TCP rows run at each library's
default record buffers and with equal 64 KiB buffers on both sides."""
from row import Row, Target, buffers

MIB = 1024 * 1024
EQUAL = 65536


def size_name(n):
    return "1 MiB" if n == MIB else "%d KiB" % (n // 1024)


def rows(p):
    cps = lambda r: r["calls_per_second"]  # for 1 MiB per call, also MiB/s

    def raw(proto, proc, size):
        return cps(p.load(p.server("raw", blocking=True), proto, proc=proc, size=size, pingpong=True))

    for label, buffer in (("defaults", 0), ("equal", EQUAL)):
        yield Row("bulk.argument-1m.%s" % label, "1 MiB argument over TCP, one client", "MiB/s",
                  ours=lambda b=buffer: cps(p.client("ours", p.server("ours", buffer=b), "tcp", "bytes", MIB, b)),
                  baseline=lambda b=buffer: cps(p.client("tirpc", p.server("tirpc", buffer=b), "tcp", "bytes", MIB, b)),
                  limit=lambda: raw("tcp", "bytes", MIB), limit_is="blocking send/recv, the same bytes",
                  buffers=buffers(buffer, buffer), target=Target("limit", at_least=0.95))

    def read_rows(proto, size, label, buffer):
        P = proto.upper()
        what = "READ-like call over %s, 16-byte arguments, %s reply" % (P, size_name(size))
        suffix = "" if proto == "udp" else "." + label
        common = dict(unit="calls/s", buffers=buffers(buffer, buffer) if proto == "tcp" else None,
                      baseline=lambda: cps(p.client("tirpc", p.server("tirpc", buffer=buffer), proto, "read", size,
                                                    buffer)),
                      limit=lambda: raw(proto, "read", size), limit_is="blocking send/recv, the same bytes")
        tag = "%s.%s%s" % (proto, {MIB: "1m"}.get(size, "%dk" % (size // 1024)), suffix)
        yield Row("read.%s.ours-client" % tag, what + ", our client against libtirpc's server",
                  ours=lambda: cps(p.client("ours", p.server("tirpc", buffer=buffer), proto, "read", size, buffer)),
                  **common)
        yield Row("read.%s.ours-server" % tag, what + ", libtirpc's client against our server",
                  ours=lambda: cps(p.client("tirpc", p.server("ours", buffer=buffer), proto, "read", size, buffer)),
                  target=Target("baseline", at_least=0.95) if label == "equal" and size < MIB else (), **common)

    yield from read_rows("udp", 8192, "defaults", 0)
    for size in (8192, 32768, MIB):
        for label, buffer in (("defaults", 0), ("equal", EQUAL)):
            yield from read_rows("tcp", size, label, buffer)
