#!/usr/bin/env python3
"""Runs the benchmark programs side by side and reports ratios.

Every workload is measured for three sides: ours (this library), the
baseline (libtirpc, in processes of its own) and the limit (the same work
with plain system calls or loops). The sides run interleaved, in several
rounds, and each figure is the median over the rounds; the ratios are the
medians of the per-round ratios, so that a machine that drifts during the run
moves all sides together.

    harness.py --bin DIR --out FILE [--rounds N] [--seconds S] [--smoke]

Writes FILE (a JSON list of rows) and prints the table. Every child process
is bounded in time (its own alarm and our time-outs) and stopped by its pid.
"""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import time

# the record buffers of the bulk-transfer rows, on both ends
BULK = 65536

HIGHER = "higher"
LOWER = "lower"


class Server:
    """A benchmark server process; its first output line gives its ports."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("server did not start: " + " ".join(argv))
        info = json.loads(line)
        self.udp = info["udp_port"]
        self.tcp = info["tcp_port"]
        self.pid = info.get("pid", self.proc.pid)

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def run_json(argv, timeout):
    """Runs a program and answers the JSON object of its last output line."""
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    lines = [l for l in done.stdout.splitlines() if l.startswith("{")]
    if not lines:
        raise RuntimeError("no result from %s (exit %d): %s" % (" ".join(argv), done.returncode, done.stderr.strip()))
    return [json.loads(l) for l in lines]


class Bench:
    def __init__(self, args):
        self.bin = args.bin
        self.seconds = args.seconds
        self.warmup = min(0.2, max(0.02, args.seconds / 5))
        self.xdr_ms = args.xdr_ms
        self.smoke = args.smoke
        self.servers = {}

    def path(self, name):
        return os.path.join(self.bin, name)

    def server(self, kind):
        """The long-lived server of a kind: ours, ours_mt, ours_table, tirpc, raw."""
        if kind not in self.servers:
            argv = {
                "ours": [self.path("bench_server_ours")],
                "ours_mt": [self.path("bench_server_ours"), "--mt"],
                "ours_table": [self.path("bench_server_ours"), "--table", "4096"],
                "ours_bulk": [self.path("bench_server_ours"), "--buffer", str(BULK)],
                "tirpc_bulk": [self.path("bench_server_tirpc"), "--buffer", str(BULK)],
                "tirpc": [self.path("bench_server_tirpc")],
                "raw": [self.path("bench_raw_server")],
            }[kind]
            self.servers[kind] = Server(argv + ["--seconds", "3600"])
        return self.servers[kind]

    def stop(self):
        for s in self.servers.values():
            s.stop()
        self.servers = {}

    def timing(self):
        return ["--seconds", str(self.seconds), "--warmup", str(self.warmup)]

    # --- the measurements, one number each -----------------------------------

    def client(self, client, server, proto, proc="null", size=0, buffer=0):
        """calls/s of one RPC client process (ours or tirpc) against a server."""
        s = self.server(server)
        argv = [self.path("bench_client_" + client), "--port", str(s.udp if proto == "udp" else s.tcp), "--proto",
                proto, "--proc", proc, "--size", str(size), "--buffer", str(buffer)] + self.timing()
        r = run_json(argv, self.seconds + 60)[-1]
        if r.get("failures"):
            raise RuntimeError("client %s -> %s %s failed: %s" % (client, server, proto, r))
        return r

    def load(self, server, proto, conns, proc="null", size=0, threads=None):
        """The wire-level load generator against a server."""
        s = self.server(server)
        threads = threads or min(conns, 4)
        argv = [self.path("bench_load"), "--port", str(s.udp if proto == "udp" else s.tcp), "--proto", proto,
                "--conns", str(conns), "--threads", str(threads), "--proc", proc, "--size", str(size)] + self.timing()
        r = run_json(argv, self.seconds + 120)[-1]
        if "error" in r:
            raise RuntimeError("load -> %s: %s" % (server, r["error"]))
        return r

    def xdr(self, side, case):
        name = {"ours": "bench_xdr_ours", "baseline": "bench_xdr_tirpc", "limit": "bench_xdr_ours"}[side]
        if side == "limit":
            case = "limit_" + case
        r = run_json([self.path(name), "--case", case, "--ms", str(self.xdr_ms)], 120)[-1]
        if "error" in r:
            raise RuntimeError("%s %s: %s" % (name, case, r["error"]))
        return r["ns_per_op"]

    def allocations(self, side, transport, role):
        name = "bench_alloc_ours" if side == "ours" else "bench_alloc_tirpc"
        calls = "2000" if self.smoke else "20000"
        for r in run_json([self.path(name), "--calls", calls], 120):
            if r["transport"] == transport:
                return r[role + "_per_call"]
        raise RuntimeError("no %s figure from %s" % (transport, name))

    def resident(self, kind, connections):
        argv = {"ours": [self.path("bench_server_ours")], "tirpc": [self.path("bench_server_tirpc")],
                "raw": [self.path("bench_raw_server")]}[kind]
        s = Server(argv + ["--seconds", "120"])
        try:
            time.sleep(0.1)
            r = run_json([self.path("bench_load"), "--port", str(s.tcp), "--hold", str(connections), "--server-pid",
                          str(s.pid)], 120)[-1]
        finally:
            s.stop()
        if r["connections"] != connections:
            raise RuntimeError("only %d of %d connections held by %s" % (r["connections"], connections, kind))
        return r["bytes_per_connection"]


def workloads(b):
    """(name, unit, better, target, {side: measure}) for every workload."""
    rows = []
    smoke = b.smoke

    def add(name, unit, better, target, sides, extra=None):
        rows.append({"name": name, "unit": unit, "better": better, "target": target, "sides": sides,
                     "extra": extra or {}})

    cps = lambda r: r["calls_per_second"]
    for proto, target in (("udp", "ours >= 0.95 x limit, ahead of baseline"), ("tcp", "ours >= 0.90 x limit")):
        P = proto.upper()
        add("null call over %s, one client" % P, "calls/s", HIGHER, target, {
            "ours": lambda p=proto: cps(b.client("ours", "ours", p)),
            "baseline": lambda p=proto: cps(b.client("tirpc", "tirpc", p)),
            "limit": lambda p=proto: cps(b.load("raw", p, 1)),
        })
        add("our client against libtirpc's server, %s" % P, "calls/s", HIGHER, "ours >= baseline", {
            "ours": lambda p=proto: cps(b.client("ours", "tirpc", p)),
            "baseline": lambda p=proto: cps(b.client("tirpc", "tirpc", p)),
            "limit": lambda p=proto: cps(b.load("raw", p, 1)),
        })
        add("libtirpc's client against our server, %s" % P, "calls/s", HIGHER, "ours >= baseline", {
            "ours": lambda p=proto: cps(b.client("tirpc", "ours", p)),
            "baseline": lambda p=proto: cps(b.client("tirpc", "tirpc", p)),
            "limit": lambda p=proto: cps(b.load("raw", p, 1)),
        })

    counts = (1, 4, 8, 16)
    for mode, server in (("single-threaded loop", "ours"), ("multithreaded mode", "ours_mt")):
        for proto in ("udp", "tcp"):
            for n in counts:
                add("server throughput, %d clients, %s, %s" % (n, proto.upper(), mode), "calls/s", HIGHER,
                    "ours >= 1.3 x baseline" if server == "ours" else "report", {
                        "ours": lambda p=proto, n=n, s=server: cps(b.load(s, p, n)),
                        "baseline": lambda p=proto, n=n: cps(b.load("tirpc", p, n)),
                        "limit": lambda p=proto, n=n: cps(b.load("raw", p, n)),
                    })
    for mode, server in (("single-threaded loop", "ours"), ("multithreaded mode", "ours_mt")):
        for proto in ("udp", "tcp"):
            for n in counts:
                # a routine that sleeps 1 ms cannot answer faster than 1,000
                # calls/s at a time: the limit is that times the calls that can
                # run at once
                at_once = n if server == "ours_mt" else 1
                add("sleeping dispatch (1 ms), %d clients, %s, %s" % (n, proto.upper(), mode), "calls/s", HIGHER,
                    "report", {
                        "ours": lambda p=proto, n=n, s=server: cps(b.load(s, p, n, proc="sleep")),
                        "baseline": lambda p=proto, n=n: cps(b.load("tirpc", p, n, proc="sleep")),
                        "limit": lambda a=at_once: 1000.0 * a,
                    })

    for op in ("encode", "decode"):
        add("xdr_array of 1,000,000 ints, %s, memory stream" % op, "ns/element", LOWER, "ours <= 1.5 x limit", {
            s: (lambda s=s, op=op: b.xdr(s, "array_" + op)) for s in ("ours", "baseline", "limit")})
    for op in ("encode", "decode"):
        add("1 MiB xdr_bytes, %s, memory stream" % op, "us/MiB", LOWER, "ours <= 1.2 x limit", {
            s: (lambda s=s, op=op: b.xdr(s, "bytes_" + op) / 1000.0) for s in ("ours", "baseline", "limit")})
    for what in ("call", "reply"):
        for op in ("encode", "decode"):
            add("%s header %s" % (what, op), "ns/message", LOWER, "ours < baseline", {
                s: (lambda s=s, c=what + "_" + op: b.xdr(s, c)) for s in ("ours", "baseline", "limit")})

    mib = 1024 * 1024
    mibs = lambda r: r["calls_per_second"]  # one MiB per call
    # The default record buffers (4000 bytes, as clnt_create and
    # svctcp_create(s, 0, 0) give them) move a MiB in some 260 fragments, each
    # its own send and receive; buffers sized for bulk transfer on both ends
    # show what the transport does when the caller asks for them.
    for label, ours_server, tirpc_server, buffer in (("default buffers", "ours", "tirpc", 0),
                                                     ("%d-byte buffers" % BULK, "ours_bulk", "tirpc_bulk", BULK)):
        add("1 MiB argument over TCP, %s" % label, "MiB/s", HIGHER, "ours >= 0.95 x limit", {
            "ours": lambda s=ours_server, n=buffer: mibs(b.client("ours", s, "tcp", "bytes", mib, n)),
            "baseline": lambda s=tirpc_server, n=buffer: mibs(b.client("tirpc", s, "tcp", "bytes", mib, n)),
            "limit": lambda: mibs(b.load("raw", "tcp", 1, "bytes", mib)),
        })

    # One load run per side and round feeds three rows (calls/s, p99 and the
    # starved count): the first row runs it, the others read its result in
    # the same order, so every row pairs the same runs round by round.
    many = 200 if smoke else 2000
    storm = {}
    taken = {}

    def stormed(kind, key, first):
        def measure():
            if first:
                try:
                    r = b.load(kind, "tcp", many, threads=4)
                except Exception:
                    storm.setdefault(kind, []).append(None)
                    raise
                storm.setdefault(kind, []).append(r)
            else:
                i = taken.setdefault((kind, key), 0)
                taken[(kind, key)] = i + 1
                r = storm.get(kind, [])[i] if i < len(storm.get(kind, [])) else None
                if r is None:
                    raise RuntimeError("no load run of %s to read" % kind)
            return r[key]
        return measure

    def storm_sides(key, first=False):
        return {"ours": stormed("ours_table", key, first), "baseline": stormed("tirpc", key, first),
                "limit": stormed("raw", key, first)}
    add("%d TCP connections calling at once, socket_table_size 4096" % many, "calls/s", HIGHER, "report",
        storm_sides("calls_per_second", True), extra={"storm": storm})
    add("%d TCP connections calling at once, p99 latency" % many, "us", LOWER, "report", storm_sides("p99_us"))
    add("%d TCP connections calling at once, connections starved" % many, "connections", LOWER, "ours = 0",
        storm_sides("starved"))

    for role in ("client", "server"):
        for proto in ("udp", "tcp"):
            add("heap allocations per call, %s, %s" % (role, proto.upper()), "allocations", LOWER, "ours = 0", {
                "ours": lambda r=role, p=proto: b.allocations("ours", p, r),
                "baseline": lambda r=role, p=proto: b.allocations("tirpc", p, r),
                "limit": lambda: 0.0,
            })

    idle = 100 if smoke else 1000
    add("resident memory of a server with %d idle TCP connections" % idle, "bytes/connection", LOWER, "report", {
        "ours": lambda: b.resident("ours", idle), "baseline": lambda: b.resident("tirpc", idle),
        "limit": lambda: b.resident("raw", idle)})
    return rows


def ratio(a, b):
    if a is None or b is None:
        return None
    if b == 0:
        return 1.0 if a == 0 else None
    return a / b


def median_or_none(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def measure(rows, rounds, log):
    for row in rows:
        per_round = {"ours": [], "baseline": [], "limit": []}
        for r in range(rounds):
            # A B C, then C B A: drift during a round weighs on every side alike
            order = ["ours", "baseline", "limit"] if r % 2 == 0 else ["limit", "baseline", "ours"]
            for side in order:
                try:
                    per_round[side].append(row["sides"][side]())
                except Exception as e:  # one side failing does not end the run
                    log("  %s, %s: %s" % (row["name"], side, e))
                    per_round[side].append(None)
        row["rounds"] = per_round
        log("  %s: %s" % (row["name"], ", ".join(
            "%s %s" % (s, fmt(median_or_none(v))) for s, v in per_round.items())))


def summarise(row):
    rounds = row["rounds"]
    ours, base, lim = (median_or_none(rounds[s]) for s in ("ours", "baseline", "limit"))
    vs_base = median_or_none([ratio(o, b) for o, b in zip(rounds["ours"], rounds["baseline"])])
    vs_lim = median_or_none([ratio(o, l) for o, l in zip(rounds["ours"], rounds["limit"])])
    # the spread of the headline ratio over the rounds, as a fraction of it
    ref = "baseline" if vs_base is not None else "limit"
    rs = [v for v in (ratio(o, x) for o, x in zip(rounds["ours"], rounds[ref])) if v is not None]
    spread = (max(rs) - min(rs)) / (2 * statistics.median(rs)) if len(rs) > 1 and statistics.median(rs) else 0.0
    out = {"workload": row["name"], "unit": row["unit"], "ours": rnd(ours), "baseline": rnd(base), "limit": rnd(lim),
           "ours_vs_baseline": rnd(vs_base, 3), "ours_vs_limit": rnd(vs_lim, 3), "spread": rnd(spread, 3),
           "better": row["better"], "target": row["target"], "rounds": len(rounds["ours"])}
    storm = row["extra"].get("storm")
    if storm:
        runs = {k: [r for r in v if r] for k, v in storm.items()}
        out["starved"] = {k: max(r["starved"] for r in v) for k, v in runs.items() if v}
        out["min_calls_per_connection"] = {k: min(r["min_calls"] for r in v) for k, v in runs.items() if v}
        out["warm_up_us"] = {k: max(r["warm_us"] for r in v) for k, v in runs.items() if v}
    return out


def rnd(v, digits=None):
    if v is None:
        return None
    if digits is not None:
        return round(v, digits)
    return round(v, 1) if abs(v) >= 100 else round(v, 4)


def fmt(v):
    if v is None:
        return "-"
    if abs(v) >= 1000:
        return "{:,.0f}".format(v)
    if abs(v) >= 10:
        return "%.1f" % v
    return "%.3g" % v


def table(results):
    head = "| workload | unit | ours | baseline | limit | ours/baseline | ours/limit | spread |"
    lines = [head, "|---|---|---:|---:|---:|---:|---:|---:|"]
    for r in results:
        lines.append("| %s | %s | %s | %s | %s | %s | %s | ±%.0f%% |" % (
            r["workload"], r["unit"], fmt(r["ours"]), fmt(r["baseline"]), fmt(r["limit"]),
            fmt(r["ours_vs_baseline"]), fmt(r["ours_vs_limit"]), 100 * (r["spread"] or 0)))
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--table", help="also write the table (Markdown) here")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=0.5)
    ap.add_argument("--xdr-ms", type=float, default=150)
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("--only", help="run only workloads whose name contains this text")
    args = ap.parse_args()
    if args.smoke:
        args.rounds, args.seconds, args.xdr_ms = 1, 0.05, 5
    log = lambda text: print(text, file=sys.stderr, flush=True)
    b = Bench(args)
    rows = workloads(b)
    if args.only:
        rows = [r for r in rows if args.only in r["name"]]
    # the derived ratio the multithreaded mode is judged by
    try:
        measure(rows, args.rounds, log)
    finally:
        b.stop()
    results = [summarise(r) for r in rows]
    st = next((r for r in results if r["workload"] == "sleeping dispatch (1 ms), 16 clients, TCP, single-threaded loop"),
              None)
    mt = next((r for r in results if r["workload"] == "sleeping dispatch (1 ms), 16 clients, TCP, multithreaded mode"),
              None)
    if st and mt and st["ours"] and mt["ours"]:
        results.append({"workload": "sleeping dispatch (1 ms), 16 clients, TCP: multithreaded over single-threaded",
                        "unit": "times", "ours": round(mt["ours"] / st["ours"], 2), "baseline": None, "limit": 16.0,
                        "ours_vs_baseline": None, "ours_vs_limit": round(mt["ours"] / st["ours"] / 16.0, 3),
                        "spread": max(st["spread"] or 0, mt["spread"] or 0), "better": HIGHER,
                        "target": "ours >= 6", "rounds": mt["rounds"]})
    with open(args.out, "w") as f:
        json.dump(results, f, indent=1)
        f.write("\n")
    text = table(results)
    if args.table:
        with open(args.table, "w") as f:
            f.write(text + "\n")
    print(text)
    failed = [r["workload"] for r in results if r["ours"] is None]
    if failed:
        log("no figure for: " + "; ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
