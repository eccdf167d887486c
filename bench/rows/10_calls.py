"""One client calling: the null call of each library against itself, and
each pairing of our client or server with libtirpc's."""
from row import Row, Target, buffers


def rows(p):
    cps = lambda r: r["calls_per_second"]
    ours, tirpc = (lambda: p.server("ours")), (lambda: p.server("tirpc"))

    def raw(proto):
        return cps(p.load(p.server("raw", blocking=True), proto, pingpong=True))

    for proto in ("udp", "tcp"):
        P = proto.upper()
        common = dict(unit="calls/s", limit=lambda proto=proto: raw(proto), limit_is="blocking send/recv ping-pong",
                      buffers=buffers() if proto == "tcp" else None,
                      baseline=lambda proto=proto: cps(p.client("tirpc", tirpc(), proto)))
        yield Row("call.null.%s" % proto, "null call over %s, one client" % P,
                  ours=lambda proto=proto: cps(p.client("ours", ours(), proto)),
                  target=[Target("limit", at_least=0.95), Target("baseline", at_least=1.0)] if proto == "udp" else
                  Target("limit", at_least=0.90), **common)
        yield Row("call.ours-client.%s" % proto, "our client against libtirpc's server, %s" % P,
                  ours=lambda proto=proto: cps(p.client("ours", tirpc(), proto)),
                  target=Target("baseline", at_least=1.0), **common)
        yield Row("call.ours-server.%s" % proto, "libtirpc's client against our server, %s" % P,
                  ours=lambda proto=proto: cps(p.client("tirpc", ours(), proto)),
                  target=Target("baseline", at_least=1.0), **common)
