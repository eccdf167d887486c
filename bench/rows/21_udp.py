"""UDP at scale: the single-threaded loop against the batching limit with
64 clients, the multithreaded mode against our loop with 64, and the system
calls a call costs the loop's thread."""
from row import Row, Target


def rows(p):
    cps = lambda r: r["calls_per_second"]
    yield Row("server.loop.udp.64", "server throughput, 64 clients, UDP, single-threaded loop", "calls/s",
              ours=lambda: cps(p.load(p.server("ours"), "udp", 64)),
              baseline=lambda: cps(p.load(p.server("tirpc"), "udp", 64)),
              limit=lambda: cps(p.load(p.server("raw", batching=True), "udp", 64)),
              limit_is="one thread: recvmmsg/sendmmsg",
              target=[Target("limit", at_least=0.95), Target("baseline", at_least=1.1)])
    yield Row("server.mt.udp.64", "server throughput, 64 clients, UDP, multithreaded mode", "calls/s",
              ours=lambda: cps(p.load(p.server("ours", mt=True), "udp", 64)),
              baseline=lambda: cps(p.load(p.server("ours"), "udp", 64)), baseline_is="our single-threaded loop",
              reference=lambda: cps(p.load(p.server("tirpc"), "udp", 64)), reference_is="libtirpc's loop",
              limit=lambda: cps(p.load(p.server("raw", batching=True), "udp", 64)),
              limit_is="one thread: recvmmsg/sendmmsg", target=Target("baseline", at_least=1.5))

    # Counted by perf on the thread that runs svc_run (the process's main
    # thread), for the same load as the throughput rows.
    for n in (4, 16, 64):
        yield Row("syscalls.mt.udp.%d" % n,
                  "system calls per call on the loop's thread, %d clients, UDP, multithreaded mode" % n,
                  "syscalls/call", ours=lambda n=n: p.syscalls_per_call(p.server("ours", mt=True), "udp", n),
                  baseline=lambda n=n: p.syscalls_per_call(p.server("ours"), "udp", n),
                  baseline_is="our single-threaded loop",
                  reference=lambda n=n: p.syscalls_per_call(p.server("tirpc"), "udp", n),
                  reference_is="libtirpc's loop", target=Target("value", at_most=3))
