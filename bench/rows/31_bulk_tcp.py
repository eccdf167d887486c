"""Bulk over TCP at each library's defaults, in both pairings with libtirpc
(our client against its server, its client against ours), a 1 MiB reply
from our pair, the system calls a MiB costs each side, and the system calls
per call of the single-threaded TCP loop."""
import json
import subprocess
import time

from row import Row, Target, buffers

MIB = 1024 * 1024

# What the system calls are, by tracepoint: our library's POSIX layer sends
# with sendto and sendmsg, receives with recvfrom and waits with poll;
# libtirpc reads and writes (writev for its records) and polls.
KINDS = {
    "sends": ("sendto", "sendmsg", "write", "writev"),
    "receives": ("recvfrom", "recvmsg", "read", "readv"),
    "waits": ("poll", "ppoll", "select", "pselect6"),
}


def perf_counts(what, timeout):
    """Runs perf stat on what (its arguments after the events: a command,
    or -t TID -- sleep S) in a mount namespace of its own where tracefs is
    mounted (root only): the count of each system call of KINDS, and the
    standard output."""
    events = ",".join("syscalls:sys_enter_%s" % c for names in KINDS.values() for c in names)
    done = subprocess.run(["unshare", "-m", "sh", "-c",
                           'mount -t tracefs nodev /sys/kernel/tracing && exec perf stat -x, -e %s "$@"' % events,
                           "sh"] + what, capture_output=True, text=True, timeout=timeout)
    counts = {}
    for line in done.stderr.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[2].startswith("syscalls:sys_enter_") and fields[0].isdigit():
            counts[fields[2][len("syscalls:sys_enter_"):]] = int(fields[0])
    if not counts:
        raise RuntimeError("perf could not count system calls: %s" % done.stderr.strip()[-200:])
    return counts, done.stdout


def last_json(text):
    return json.loads([l for l in text.splitlines() if l.startswith("{")][-1])


def rows(p):
    cps = lambda r: r["calls_per_second"]  # 1 MiB a call: also MiB/s

    def client(kind, server, proc):
        return cps(p.client(kind, p.server(server), "tcp", proc, MIB))

    def raw(proc):
        return cps(p.load(p.server("raw", blocking=True), "tcp", proc=proc, size=MIB, pingpong=True))

    pairings = {"ours-client": ("ours", "tirpc"), "ours-server": ("tirpc", "ours")}
    for tag, (c, s) in pairings.items():
        who = "our client against libtirpc's server" if c == "ours" else "libtirpc's client against our server"
        yield Row("bulk.argument-1m.defaults.%s" % tag, "1 MiB argument over TCP, one client, %s" % who, "MiB/s",
                  ours=lambda c=c, s=s: client(c, s, "bytes"),
                  baseline=lambda: client("tirpc", "tirpc", "bytes"), baseline_is="libtirpc's pair",
                  limit=lambda: raw("bytes"), limit_is="blocking send/recv, the same bytes",
                  buffers=buffers(0, 0), target=[Target("baseline", at_least=0.9), Target("limit", at_least=0.9)])
    yield Row("bulk.reply-1m.defaults", "1 MiB reply over TCP (READ-like), one client, our pair", "MiB/s",
              ours=lambda: client("ours", "ours", "read"), baseline=lambda: client("tirpc", "tirpc", "read"),
              baseline_is="libtirpc's pair", limit=lambda: raw("read"), limit_is="blocking send/recv, the same bytes",
              buffers=buffers(0, 0), target=[Target("baseline", at_least=0.9), Target("limit", at_least=0.9)])

    # The system calls per MiB of each side of a 1 MiB argument: the client
    # process counted whole (it sends), the server's loop thread counted for
    # a stretch while the client runs (it receives).
    def bulk_client(kind, seconds=None):
        server = p.server("ours" if kind == "ours" else "tirpc")
        timing = p.timing() if seconds is None else ["--seconds", str(seconds), "--warmup", str(p.warmup)]
        return [p.path("bench_client_" + kind), "--port", str(server.port("tcp")), "--proto", "tcp", "--proc", "bytes",
                "--size", str(MIB), "--buffer", "0"] + timing

    def per_mib_of_client(kind, what):
        def run():
            counts, out = perf_counts(["--"] + bulk_client(kind), p.seconds + 60)
            return counts, last_json(out)["calls"]
        counts, calls = p.once(("bulk-client-syscalls", kind), run)
        return sum(counts.get(c, 0) for c in KINDS[what]) / max(calls, 1)

    def per_mib_of_server(kind, what):
        def run():
            load = subprocess.Popen(bulk_client(kind, p.seconds + 0.5), stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
            try:
                time.sleep(p.warmup + 0.05)
                counts, _ = perf_counts(["-t", str(p.server(kind).pid), "--", "sleep", "%.3f" % p.seconds], 30)
                out, _ = load.communicate(timeout=p.seconds + 60)
            finally:
                if load.poll() is None:
                    load.kill()
                    load.wait()
            return counts, last_json(out)["calls_per_second"] * p.seconds
        counts, calls = p.once(("bulk-server-syscalls", kind), run)
        return sum(counts.get(c, 0) for c in KINDS[what]) / max(calls, 1)

    bounds = {"sends": 3, "receives": 20, "waits": 0}
    yield Row("bulk.sender-sends-per-mib", "sends per MiB of a 1 MiB argument over TCP, the client, defaults",
              "syscalls/MiB", ours=lambda: per_mib_of_client("ours", "sends"),
              baseline=lambda: per_mib_of_client("tirpc", "sends"), target=Target("value", at_most=bounds["sends"]))
    for what in ("receives", "waits"):
        yield Row("bulk.receiver-%s-per-mib" % what,
                  "%s per MiB of a 1 MiB argument over TCP, the server's loop, defaults" % what, "syscalls/MiB",
                  ours=lambda w=what: per_mib_of_server("ours", w),
                  baseline=lambda w=what: per_mib_of_server("tirpc", w),
                  target=Target("value", at_most=bounds[what]))

    for n in (16, 64):
        yield Row("syscalls.loop.tcp.%d" % n,
                  "system calls per call on the loop's thread, %d clients, TCP, single-threaded loop" % n,
                  "syscalls/call", ours=lambda n=n: p.syscalls_per_call(p.server("ours"), "tcp", n),
                  baseline=lambda n=n: p.syscalls_per_call(p.server("tirpc"), "tcp", n),
                  target=Target("value", at_most=2))
