"""The portmappers of the pmap rows: Debian's rpcbind and tolvar-portmap,
processes of the run that answer on 127.0.0.1, stopped by their pid.

rpcbind always takes port 111 and /run/rpcbind.sock, so it starts only as
root inside the network namespace that scripts/bench.sh makes for the run, and in a mount namespace of its
own with a private /run: the host's port 111 and its rpcbind files are never
touched. tolvar-portmap runs beside it on a free port, with no local socket.
"""
import os
import shutil
import signal
import socket
import struct
import subprocess
import time

PMAP_PROGRAM = 100000


def in_private_network():
    """True inside the network namespace scripts/bench.sh made for the run
    (it names it in TOLVAR_BENCH_NETNS)."""
    try:
        return os.environ.get("TOLVAR_BENCH_NETNS") == os.readlink("/proc/self/ns/net")
    except OSError:
        return False


def free_port():
    """A port free for both UDP and TCP on this namespace's addresses."""
    for _ in range(20):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as t:
            t.bind(("0.0.0.0", 0))
            port = t.getsockname()[1]
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
                try:
                    u.bind(("0.0.0.0", port))
                except OSError:
                    continue
            return port
    raise RuntimeError("no free port for the portmapper")


def answers_null(port, seconds):
    """Waits (bounded) until a portmapper answers procedure 0 over UDP."""
    call = struct.pack(">10I", 0x62656e63, 0, 2, PMAP_PROGRAM, 2, 0, 0, 0, 0, 0)
    end = time.monotonic() + seconds
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.1)
        while time.monotonic() < end:
            try:
                s.sendto(call, ("127.0.0.1", port))
                if s.recv(512)[:4] == call[:4]:
                    return True
            except OSError:
                pass
    return False


class Portmapper:
    def __init__(self, argv, port):
        self.port = port
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not answers_null(port, 5):
            self.stop()
            raise RuntimeError("portmapper did not answer: " + " ".join(argv))

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def start_rpcbind():
    if os.geteuid() != 0 or not in_private_network():
        raise RuntimeError("rpcbind runs only as root in the run's own network namespace (scripts/bench.sh as root)")
    rpcbind = shutil.which("rpcbind") or next((p for p in ("/usr/sbin/rpcbind", "/sbin/rpcbind") if os.access(p, os.X_OK)),
                                             None)
    if not rpcbind:
        raise RuntimeError("rpcbind is not installed")
    if answers_null(111, 0.3):
        raise RuntimeError("a portmapper already answers on port 111 of the run's namespace")
    # unshare execs the shell and the shell execs rpcbind: one pid throughout
    mounts = "mount -t tmpfs -o mode=0755 tolvar-bench-run /run && mkdir -p /run/rpcbind"
    if os.path.isdir("/var/run") and not os.path.islink("/var/run"):
        mounts += " && mount -t tmpfs -o mode=0755 tolvar-bench-var-run /var/run"
    argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c", mounts + ' && exec "$0" -f', rpcbind]
    return Portmapper(argv, 111)


def start_tolvar_portmap(path):
    if not os.access(path, os.X_OK):
        raise RuntimeError("not built: " + path)
    port = free_port()
    return Portmapper([path, "--foreground", "--port", str(port), "--local-socket", "none"], port)
