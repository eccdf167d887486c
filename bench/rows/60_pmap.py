"""GETPORT, the lookup every client makes first: tolvar-portmap against
Debian's rpcbind, the same libtirpc client for both, in the same run."""
from row import Row, Target, buffers


def rows(p):
    cps = lambda r: r["calls_per_second"]
    for proto in ("udp", "tcp"):
        yield Row("pmap.getport.%s" % proto, "GETPORT over %s, one client: tolvar-portmap against rpcbind" % proto.upper(),
                  "calls/s",
                  ours=lambda proto=proto: cps(p.pmap_client(p.portmapper("ours"), proto)),
                  baseline=lambda proto=proto: cps(p.pmap_client(p.portmapper("rpcbind"), proto)),
                  baseline_is="Debian's rpcbind",
                  buffers=buffers() if proto == "tcp" else None,
                  target=Target("baseline", at_least=1.0))
