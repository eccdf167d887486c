"""The server under load from the wire-level load generator (the same
client cost whichever server answers): throughput, a dispatch routine that
sleeps, and many connections at once."""
from row import Row, Target, buffers


def rows(p):
    cps = lambda r: r["calls_per_second"]
    counts = (1, 4, 8, 16)
    for proto in ("udp", "tcp"):
        P = proto.upper()
        buf = buffers() if proto == "tcp" else None
        for n in counts:
            # Many UDP clients keep datagrams waiting: the limit is then a
            # loop that takes them in batches (rows/21_udp.py has 64).
            batching = proto == "udp" and n >= 16
            yield Row("server.loop.%s.%d" % (proto, n), "server throughput, %d clients, %s, single-threaded loop" % (n, P),
                      "calls/s", buffers=buf,
                      ours=lambda proto=proto, n=n: cps(p.load(p.server("ours"), proto, n)),
                      baseline=lambda proto=proto, n=n: cps(p.load(p.server("tirpc"), proto, n)),
                      limit=lambda proto=proto, n=n, b=batching: cps(p.load(p.server("raw", batching=b), proto, n)),
                      limit_is="one thread: recvmmsg/sendmmsg" if batching else
                      "one thread: blocking recvfrom/sendto" if proto == "udp" else "one thread: poll",
                      target=[Target("limit", at_least=0.95), Target("baseline", at_least=1.1)] if batching else ())
    # The multithreaded mode against our own loop under the same load: the
    # cost (or gain) of handing each call to a thread of its own.
    mt_target = {("tcp", 4): Target("baseline", at_least=0.7), ("tcp", 8): Target("baseline", at_least=1.0),
                 ("tcp", 16): Target("baseline", at_least=0.7), ("udp", 1): Target("baseline", at_least=0.8),
                 ("udp", 4): Target("baseline", at_least=1.0), ("udp", 16): Target("baseline", at_least=1.5)}
    for proto in ("udp", "tcp"):
        P = proto.upper()
        buf = buffers() if proto == "tcp" else None
        for n in counts:
            yield Row("server.mt.%s.%d" % (proto, n), "server throughput, %d clients, %s, multithreaded mode" % (n, P),
                      "calls/s", buffers=buf,
                      ours=lambda proto=proto, n=n: cps(p.load(p.server("ours", mt=True), proto, n)),
                      baseline=lambda proto=proto, n=n: cps(p.load(p.server("ours"), proto, n)),
                      baseline_is="our single-threaded loop",
                      reference=lambda proto=proto, n=n: cps(p.load(p.server("tirpc"), proto, n)),
                      reference_is="libtirpc's loop",
                      limit=lambda proto=proto, n=n: cps(p.load(p.server("raw", blocking=True), proto, n)),
                      limit_is="one thread" if proto == "udp" else "a thread per connection, blocking",
                      target=mt_target.get((proto, n), ()))

    # A routine that sleeps 1 ms cannot answer faster than 1,000 calls/s at
    # a time: the bound is that times the calls that can run at once.
    for mt in (False, True):
        for proto in ("udp", "tcp"):
            P = proto.upper()
            buf = buffers() if proto == "tcp" else None
            for n in counts:
                at_once = n if mt else 1
                ours = lambda proto=proto, n=n, mt=mt: cps(p.load(p.server("ours", mt=mt), proto, n, proc="sleep"))
                tirpc = lambda proto=proto, n=n: cps(p.load(p.server("tirpc"), proto, n, proc="sleep"))
                loop = lambda proto=proto, n=n: cps(p.load(p.server("ours"), proto, n, proc="sleep"))
                bound = dict(limit=lambda a=at_once: 1000.0 * a,
                             limit_is="bound: 1 ms per call, %s" % ("%d at once" % n if mt else "one at a time"))
                if mt:
                    yield Row("sleep.mt.%s.%d" % (proto, n),
                              "sleeping dispatch (1 ms), %d clients, %s, multithreaded mode" % (n, P), "calls/s",
                              ours=ours, baseline=loop, baseline_is="our single-threaded loop", reference=tirpc,
                              reference_is="libtirpc's loop", buffers=buf,
                              target=[Target("baseline", at_least=6), Target("limit", at_least=0.85)]
                              if (proto, n) == ("tcp", 16) else (), **bound)
                else:
                    yield Row("sleep.loop.%s.%d" % (proto, n),
                              "sleeping dispatch (1 ms), %d clients, %s, single-threaded loop" % (n, P), "calls/s",
                              ours=ours, baseline=tirpc, buffers=buf, **bound)

    # One load run per side and round feeds the three rows of many
    # connections (calls/s, p99, starved), so they pair the same runs.
    many = 200 if p.smoke else 2000

    def storm(kind, key):
        server = lambda: p.server("ours", table=4096) if kind == "ours" else p.server(kind)
        return lambda: p.once(("storm", kind), lambda: p.load(server(), "tcp", many, threads=4))[key]

    def sides(key):
        return dict(ours=storm("ours", key), baseline=storm("tirpc", key), limit=storm("raw", key),
                    limit_is="one thread: poll", buffers=buffers())

    yield Row("storm.calls", "%d TCP connections calling at once, socket_table_size 4096" % many, "calls/s",
              **sides("calls_per_second"))
    yield Row("storm.p99", "%d TCP connections calling at once, p99 latency" % many, "us", **sides("p99_us"))
    yield Row("storm.starved", "%d TCP connections calling at once, connections starved" % many, "connections",
              target=Target("value", at_most=0), **sides("starved"))

    # Ten thousand connections: our loop with a table of 16384 against the
    # plain poll loop (libtirpc's loop leaves thousands cold within the
    # warm-up limit, which would cost the run 20 s a round). The programs
    # raise their own descriptor limits.
    crowd = 500 if p.smoke else 10000

    def crowd_run(kind, key):
        server = lambda: p.server("ours", table=16384) if kind == "ours" else p.server(kind)
        return lambda: p.once(("crowd", kind), lambda: p.load(server(), "tcp", crowd, threads=4))[key]

    def crowd_sides(key):
        return dict(ours=crowd_run("ours", key), baseline=crowd_run("raw", key), baseline_is="one thread: poll",
                    buffers=buffers())

    yield Row("crowd.calls", "%d TCP connections calling at once, socket_table_size 16384" % crowd, "calls/s",
              **crowd_sides("calls_per_second"))
    yield Row("crowd.p99", "%d TCP connections calling at once, p99 latency" % crowd, "us", **crowd_sides("p99_us"))
    yield Row("crowd.starved", "%d TCP connections calling at once, connections starved" % crowd, "connections",
              target=Target("value", at_most=0), **crowd_sides("starved"))
