"""The benchmark programs as the rows use them: long-lived servers, one-off
clients, the load generator and the XDR, allocation and memory programs.
Each call answers one figure or the program's JSON result; every child
process is bounded in time (its own alarm and our time-outs) and stopped by
its pid.
"""
import json
import os
import signal
import subprocess
import time

import portmappers

# libtirpc's record buffers when a caller passes 0 (it writes 64 KiB chunks),
# and ours (the library's default record buffer size)
TIRPC_DEFAULT_BUFFER = 65536
OURS_DEFAULT_BUFFER = 4000


class Server:
    """A benchmark server process; its first output line gives its ports."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line:
            self.stop()
            raise RuntimeError("server did not start: " + " ".join(argv))
        info = json.loads(line)
        self.udp = info["udp_port"]
        self.tcp = info["tcp_port"]
        self.pid = info.get("pid", self.proc.pid)

    def port(self, proto):
        return self.udp if proto == "udp" else self.tcp

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def run_json(argv, timeout):
    """Runs a program and answers the JSON objects of its output lines."""
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    lines = [l for l in done.stdout.splitlines() if l.startswith("{")]
    if not lines:
        raise RuntimeError("no result from %s (exit %d): %s" % (" ".join(argv), done.returncode, done.stderr.strip()))
    return [json.loads(l) for l in lines]


class Programs:
    def __init__(self, bin_dir, seconds, xdr_ms, smoke):
        self.bin = bin_dir
        self.seconds = seconds
        self.warmup = min(0.1, max(0.02, seconds / 5))
        self.xdr_ms = xdr_ms
        self.smoke = smoke
        self.servers = {}
        self.round = 0  # set by the harness before each round
        self.shared = {}

    def path(self, name):
        return os.path.join(self.bin, name)

    def once(self, tag, measure):
        """The result of measure() for this round, run by the first row that
        asks: rows that read several figures of one run share it."""
        key = (tag, self.round)
        if key not in self.shared:
            self.shared[key] = None
            self.shared[key] = measure()
        if self.shared[key] is None:
            raise RuntimeError("the shared run %s failed in this round" % (tag,))
        return self.shared[key]

    # --- servers ----------------------------------------------------------------

    def server(self, kind, buffer=0, mt=False, table=0, blocking=False, batching=False):
        """The long-lived server of a kind: "ours", "tirpc" or "raw"."""
        key = (kind, buffer, mt, table, blocking, batching)
        if key not in self.servers:
            if kind == "raw":
                argv = [self.path("bench_raw_server")] + (["--blocking"] if blocking else [])
                argv += ["--batching"] if batching else []
            else:
                argv = [self.path("bench_server_" + kind), "--buffer", str(buffer)]
                argv += (["--mt"] if mt else []) + (["--table", str(table)] if table else [])
            self.servers[key] = Server(argv + ["--seconds", "3600"])
        return self.servers[key]

    def portmapper(self, kind):
        """The long-lived portmapper of a kind: "rpcbind" (Debian's) or
        "ours" (tolvar-portmap of the same build)."""
        key = ("portmapper", kind)
        if key not in self.servers:
            if kind == "rpcbind":
                self.servers[key] = portmappers.start_rpcbind()
            else:
                path = os.path.join(self.bin, os.pardir, "tools", "portmap", "tolvar-portmap")
                self.servers[key] = portmappers.start_tolvar_portmap(os.path.normpath(path))
        return self.servers[key]

    def stop(self):
        for s in self.servers.values():
            s.stop()
        self.servers = {}

    def timing(self):
        return ["--seconds", str(self.seconds), "--warmup", str(self.warmup)]

    # --- measurements -------------------------------------------------------------

    def client(self, client, server, proto, proc="null", size=0, buffer=0):
        """One RPC client process ("ours" or "tirpc") against a server (a
        Server); answers its JSON result (calls_per_second...)."""
        argv = [self.path("bench_client_" + client), "--port", str(server.port(proto)), "--proto", proto, "--proc",
                proc, "--size", str(size), "--buffer", str(buffer)] + self.timing()
        r = run_json(argv, self.seconds + 60)[-1]
        if r.get("failures"):
            raise RuntimeError("client %s %s %s failed: %s" % (client, proto, proc, r))
        return r

    def pmap_client(self, portmapper, proto):
        """The libtirpc GETPORT client against a portmapper; its JSON result."""
        argv = [self.path("bench_pmap_client_tirpc"), "--port", str(portmapper.port), "--proto", proto] + self.timing()
        r = run_json(argv, self.seconds + 60)[-1]
        if r.get("failures"):
            raise RuntimeError("GETPORT over %s failed: %s" % (proto, r))
        return r

    def load(self, server, proto, conns=1, proc="null", size=0, threads=None, pingpong=False):
        """The wire-level load generator against a server (a Server)."""
        threads = threads or min(conns, 4)
        argv = [self.path("bench_load"), "--port", str(server.port(proto)), "--proto", proto, "--conns", str(conns),
                "--threads", str(threads), "--proc", proc, "--size", str(size)] + self.timing()
        r = run_json(argv + (["--pingpong"] if pingpong else []), self.seconds + 120)[-1]
        if "error" in r:
            raise RuntimeError("load: %s" % r["error"])
        return r

    def xdr(self, side, case):
        """ns per operation of an XDR case: side "ours", "tirpc" or "limit"."""
        name = "bench_xdr_tirpc" if side == "tirpc" else "bench_xdr_ours"
        return self.ns_per_op(name, "limit_" + case if side == "limit" else case)

    def ns_per_op(self, program, case):
        """ns per operation of one case of a program that answers
        {"ns_per_op": ...} (the XDR and generated-code programs)."""
        r = run_json([self.path(program), "--case", case, "--ms", str(self.xdr_ms)], 120)[-1]
        if "error" in r:
            raise RuntimeError("%s %s: %s" % (program, case, r["error"]))
        return r["ns_per_op"]

    def allocations(self, side, transport, role):
        """Heap allocations per call ("ours" or "tirpc"); one run serves all
        four rows of a side in a round."""
        def run():
            name = "bench_alloc_" + side
            return run_json([self.path(name), "--calls", "2000" if self.smoke else "10000"], 120)
        for r in self.once(("alloc", side), run):
            if r["transport"] == transport:
                return r[role + "_per_call"]
        raise RuntimeError("no %s figure from bench_alloc_%s" % (transport, side))

    def syscalls_per_call(self, server, proto, conns):
        """System calls per call made by a server's main thread (where its
        loop runs) under the load generator: perf counts the thread's
        raw_syscalls:sys_enter for a stretch inside the load's window of
        measurement, in a mount namespace of its own where tracefs is
        mounted (root only), and the count is divided by the calls the load
        made in as long."""
        load = subprocess.Popen([self.path("bench_load"), "--port", str(server.port(proto)), "--proto", proto,
                                 "--conns", str(conns), "--threads", str(min(conns, 4)), "--seconds",
                                 str(self.seconds + 0.5), "--warmup", str(self.warmup)],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            time.sleep(self.warmup + 0.05)
            stretch = self.seconds
            count = subprocess.run(["unshare", "-m", "sh", "-c",
                                    "mount -t tracefs nodev /sys/kernel/tracing && exec perf stat -x, -e "
                                    "raw_syscalls:sys_enter -t %d -- sleep %.3f" % (server.pid, stretch)],
                                   capture_output=True, text=True, timeout=30)
            out, _ = load.communicate(timeout=self.seconds + 121)
        finally:
            if load.poll() is None:
                load.kill()
                load.wait()
        lines = [l for l in count.stderr.splitlines() if "raw_syscalls:sys_enter" in l]
        if count.returncode != 0 or not lines or not lines[-1].split(",")[0].isdigit():
            raise RuntimeError("perf could not count system calls: %s" % count.stderr.strip()[-200:])
        result = json.loads([l for l in out.splitlines() if l.startswith("{")][-1])
        return int(lines[-1].split(",")[0]) / (result["calls_per_second"] * stretch)

    def resident(self, kind, connections, buffer=0):
        """Resident bytes per idle TCP connection of a fresh server."""
        if kind == "raw":
            argv = [self.path("bench_raw_server")]
        else:
            argv = [self.path("bench_server_" + kind), "--buffer", str(buffer)]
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
