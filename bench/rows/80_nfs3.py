"""A 20 MiB file read with Debian's nfs-cp from the example NFS version 3
server (examples/nfs3), at the library's default record buffers and at
64 KiB, against nfs-ganesha serving the same folder read-only. The tool
reaches each server on its own ports (nfsport, mountport): no portmapper.

nfs-ganesha will not serve without registering with a portmapper, and
talks to D-Bus through /run: it runs (as root only; elsewhere its side is
missing, logged) in namespaces of its own, network, mount and pid, with a
private /run, its own rpcbind and its state in a temporary folder; its
nfs-cp enters that network namespace (nsenter), and everything in it ends
with it.
"""
import os
import shutil
import subprocess
import tempfile
import time

from programs import OURS_DEFAULT_BUFFER, Server
from row import Row, size_text

FILE_BYTES = 20 * 1024 * 1024


class Process(Server):
    """A server of the rows on NFS_PORT, stopped by its pid as the other
    benchmark servers are."""

    def __init__(self, argv, nfs_port):
        self.nfs_port = nfs_port
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


class Folder:
    """The run's exported folder, with the 20 MiB file in it."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="tolvar-bench-nfs3-")
        os.chmod(self.path, 0o755)
        with open(os.path.join(self.path, "file"), "wb") as f:
            f.write(os.urandom(FILE_BYTES))
        os.chmod(os.path.join(self.path, "file"), 0o644)

    def stop(self):
        shutil.rmtree(self.path, ignore_errors=True)
        shutil.rmtree(self.path + ".out", ignore_errors=True)


def folder(p):
    key = ("nfs3", "folder")
    if key not in p.servers:
        p.servers[key] = Folder()
    return p.servers[key].path


def ours(p, record_buffer):
    key = ("nfs3", record_buffer)
    if key not in p.servers:
        path = os.path.normpath(os.path.join(p.bin, os.pardir, "examples", "nfs3", "tolvar-nfs3-server"))
        if not os.access(path, os.X_OK):
            raise RuntimeError("not built: " + path)
        argv = [path, folder(p), "--export-name", "/export", "--local-only"]
        argv += ["--record-buffer", str(record_buffer)] if record_buffer else []
        server = Process(argv, 0)
        for line in server.proc.stdout:
            if line.startswith("tcp port"):
                server.nfs_port = int(line.split()[2])
                break
        if not server.nfs_port:
            server.stop()
            raise RuntimeError("the NFS server did not start: " + " ".join(argv))
        p.servers[key] = server
    return p.servers[key]


GANESHA_CONFIG = """
NFS_CORE_PARAM {
  NFS_Port = %(nfs)d; MNT_Port = %(mnt)d; NLM_Port = %(nlm)d; Rquota_Port = %(rquota)d;
  Protocols = 3; Enable_NLM = false; Enable_RQUOTA = false;
}
NFS_KRB5 { Active_krb5 = false; }
NFSv4 { Graceless = true; RecoveryRoot = "%(state)s"; }
EXPORT {
  Export_Id = 1; Path = "%(folder)s"; Pseudo = /export; Access_Type = RO; Squash = No_Root_Squash;
  Protocols = 3; Transports = TCP; SecType = sys;
  FSAL { Name = VFS; }
}
LOG { Default_Log_Level = WARN; }
"""


def ganesha(p):
    key = ("nfs3", "ganesha")
    if key in p.servers:
        return p.servers[key]
    if os.geteuid() != 0:
        raise RuntimeError("nfs-ganesha runs only as root, in namespaces of its own (scripts/bench.sh as root)")
    binary = shutil.which("ganesha.nfsd")
    if not binary:
        raise RuntimeError("nfs-ganesha is not installed (packages nfs-ganesha, nfs-ganesha-vfs)")
    state = tempfile.mkdtemp(prefix="tolvar-bench-ganesha-")
    # a network namespace of its own: the usual ports are free
    ports = {"nfs": 2049, "mnt": 20048, "nlm": 32803, "rquota": 875}
    config = os.path.join(state, "ganesha.conf")
    with open(config, "w") as f:
        f.write(GANESHA_CONFIG % dict(ports, state=state, folder=folder(p)))
    log = os.path.join(state, "ganesha.log")
    # unshare enters the new network namespace itself (nsenter finds it by
    # its pid) and stays the parent: when it ends, the pid namespace's
    # init, and so rpcbind and ganesha, are killed with it
    inner = ("ip link set lo up && mount -t tmpfs -o mode=0755 tolvar-bench-run /run && "
             "mkdir -p /run/rpcbind /run/ganesha && { rpcbind -f & } && "
             "for i in $(seq 50); do rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.1; done && "
             'exec "$0" "$@"')
    argv = ["unshare", "--net", "--mount", "--propagation", "private", "--pid", "--fork", "--kill-child",
            "--mount-proc", "sh", "-c", inner, binary, "-F", "-f", config, "-L", log, "-p",
            os.path.join(state, "ganesha.pid"), "-N", "NIV_WARN"]
    server = Process(argv, ports["nfs"])
    server.mount_port = ports["mnt"]
    server.exported = folder(p)
    server.enter = ["nsenter", "--target", str(server.proc.pid), "--net"]
    server.state = state
    stop = server.stop
    server.stop = lambda: (stop(), shutil.rmtree(state, ignore_errors=True))
    p.servers[key] = server
    # bounded: it answers a copy within 20 seconds or its side is missing
    end = time.monotonic() + 20
    while time.monotonic() < end:
        if copy_once(p, server, server.mount_port, check=False):
            return server
        if server.proc.poll() is not None:
            break
        time.sleep(0.2)
    try:
        with open(log) as f:
            last = f.read().strip().splitlines()[-1:]
    except OSError:
        last = []
    raise RuntimeError("nfs-ganesha did not serve the folder: %s" % (last[0] if last else "no log"))


def copy_once(p, server, mount_port, check=True):
    """One nfs-cp of the file into the run's folder; True when it came whole."""
    # NFS version 3 clients mount nfs-ganesha's exports by their path;
    # ours is exported as /export
    if not shutil.which("nfs-cp"):
        raise RuntimeError("nfs-cp is not installed (package libnfs-utils)")
    target = folder(p) + ".out"
    exported = getattr(server, "exported", "/export")
    url = "nfs://127.0.0.1%s/file?nfsport=%d&mountport=%d" % (exported, server.nfs_port, mount_port)
    if os.path.exists(target):
        os.unlink(target)
    argv = getattr(server, "enter", []) + ["nfs-cp", url, target]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    whole = done.returncode == 0 and os.path.exists(target) and os.path.getsize(target) == FILE_BYTES
    if check and not whole:
        raise RuntimeError("nfs-cp failed: " + (done.stdout + done.stderr).strip())
    return whole


def mib_per_second(p, server, mount_port):
    """Copies for the side's seconds (at least twice); the bytes over the time."""
    copies, start = 0, time.monotonic()
    while copies < 2 or time.monotonic() - start < p.seconds:
        copy_once(p, server, mount_port)
        copies += 1
    return copies * FILE_BYTES / (1024 * 1024) / (time.monotonic() - start)


def rows(p):
    for key, size, text in (("default", 0, "the library's default record buffers"), ("64k", 65536, "64 KiB record buffers")):
        def measure(size=size):
            server = ours(p, size)
            return mib_per_second(p, server, server.nfs_port)

        def baseline():
            server = ganesha(p)
            return mib_per_second(p, server, server.mount_port)

        yield Row("nfs3.cp.%s" % key, "a 20 MiB nfs-cp from the example NFS server, %s, against nfs-ganesha" % text,
                  "MiB/s", ours=measure, baseline=baseline, baseline_is="nfs-ganesha (VFS, read-only)",
                  buffers="ours %s, nfs-ganesha its own" % size_text(size or OURS_DEFAULT_BUFFER))
