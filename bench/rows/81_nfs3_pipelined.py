"""A 20 MiB file read from the example NFS version 3 server (examples/nfs3)
by tolvar-nfs3-read, as 32 KiB READs with 32 in flight on one connection,
against Debian's nfs-cp (libnfs, which pipelines too) from the same server
in the same run; the limit column is the same reader with one READ in
flight, the one-call-at-a-time client. Every side reads from one server
process, at the library's default record buffers and at 64 KiB.
"""
import importlib.util
import os
import subprocess
import time

from programs import OURS_DEFAULT_BUFFER
from row import Row, Target, size_text

# the servers, the folder and nfs-cp's side are those of the nfs-cp rows,
# shared through the run's servers
_spec = importlib.util.spec_from_file_location("bench_rows_nfs3_shared",
                                               os.path.join(os.path.dirname(__file__), "80_nfs3.py"))
nfs3 = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(nfs3)

READ_SIZE = 32 * 1024


def reader(p):
    path = os.path.normpath(os.path.join(p.bin, os.pardir, "examples", "nfs3", "tolvar-nfs3-read"))
    if not os.access(path, os.X_OK):
        raise RuntimeError("not built: " + path)
    return path


def read_once(p, server, in_flight):
    target = nfs3.folder(p) + ".out"
    # a new file each time, as nfs-cp's side writes it
    if os.path.exists(target):
        os.unlink(target)
    argv = [reader(p), "--in-flight", str(in_flight), "--size", str(READ_SIZE), "--output", target,
            "127.0.0.1.%d" % server.nfs_port, "/export", "file"]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    if done.returncode != 0 or os.path.getsize(target) != nfs3.FILE_BYTES:
        raise RuntimeError("tolvar-nfs3-read failed: " + (done.stdout + done.stderr).strip())


def mib_per_second(p, server, in_flight):
    """Reads for the side's seconds (at least twice); the bytes over the time."""
    reads, start = 0, time.monotonic()
    while reads < 2 or time.monotonic() - start < p.seconds:
        read_once(p, server, in_flight)
        reads += 1
    return reads * nfs3.FILE_BYTES / (1024 * 1024) / (time.monotonic() - start)


def rows(p):
    for key, size, text in (("", 0, "the library's default record buffers"), (".64k", 65536, "64 KiB record buffers")):
        def measure(size=size):
            return mib_per_second(p, nfs3.ours(p, size), 32)

        def baseline(size=size):
            server = nfs3.ours(p, size)
            return nfs3.mib_per_second(p, server, server.nfs_port)

        def limit(size=size):
            return mib_per_second(p, nfs3.ours(p, size), 1)

        yield Row("nfs3.read.pipelined32%s" % key,
                  "a 20 MiB file as 32 KiB READs, 32 in flight, from the example NFS server, %s, against nfs-cp "
                  "from the same server; limit: one READ in flight" % text,
                  "MiB/s", ours=measure, baseline=baseline, baseline_is="nfs-cp (libnfs)", limit=limit,
                  limit_is="tolvar-nfs3-read --in-flight 1", buffers="server %s" % size_text(size or OURS_DEFAULT_BUFFER),
                  target=(Target("baseline", at_least=1.0), Target("limit", at_least=1.5)))
