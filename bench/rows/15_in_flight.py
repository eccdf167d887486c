"""Calls in flight together on one connection: the asynchronous handle with
64 null calls outstanding against our one-call-at-a-time client, each
against our server and libtirpc's."""
from programs import run_json
from row import Row, Target, buffers


def rows(p):
    cps = lambda r: r["calls_per_second"]

    def in_flight(server, proto, n, proc="null", size=0):
        argv = [p.path("bench_async_ours"), "--port", str(server.port(proto)), "--proto", proto, "--in-flight",
                str(n), "--proc", proc, "--size", str(size)] + p.timing()
        r = run_json(argv, p.seconds + 60)[-1]
        if r.get("failures"):
            raise RuntimeError("async client %s %s failed: %s" % (proto, proc, r))
        return r

    for kind, title in (("ours", "our server"), ("tirpc", "libtirpc's server")):
        server = lambda kind=kind: p.server(kind)
        yield Row("call.in-flight64.tcp.%s-server" % kind,
                  "null calls, 64 in flight on one TCP connection, against %s" % title, "calls/s",
                  ours=lambda server=server: cps(in_flight(server(), "tcp", 64)),
                  baseline=lambda server=server: cps(p.client("ours", server(), "tcp")),
                  baseline_is="our client, one call at a time",
                  buffers=buffers(),
                  target=Target("baseline", at_least=3.0))
