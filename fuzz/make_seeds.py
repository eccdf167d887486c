#!/usr/bin/env python3
"""Writes the seed corpora (corpus/<target>/) from the cases the unit tests
use: calls with AUTH_NONE and AUTH_UNIX, accepted and denied replies with
results, records split into fragments, credentials and portmapper lists.
Run it again after changing a case; the files are kept in the repository."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def u(*values):
    return b"".join(struct.pack(">I", v & 0xFFFFFFFF) for v in values)


def opaque(data):
    return u(len(data)) + data + b"\0" * (-len(data) % 4)


def string(text):
    return opaque(text.encode())


def auth(flavor, body=b""):
    return u(flavor) + opaque(body)


def unix_body(stamp, name, uid, gid, gids):
    return u(stamp) + string(name) + u(uid, gid, len(gids), *gids)


def call(xid, prog, vers, proc, cred=auth(0), verf=auth(0), args=b""):
    return u(xid, 0, 2, prog, vers, proc) + cred + verf + args


def record(data, pieces=1):
    """data as one record of `pieces` fragments."""
    out, step = b"", max(1, -(-len(data) // pieces))
    chunks = [data[i:i + step] for i in range(0, len(data), step)] or [b""]
    for i, c in enumerate(chunks):
        out += u(len(c) | (0x80000000 if i == len(chunks) - 1 else 0)) + c
    return out


def write(target, name, data):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


unix = auth(1, unix_body(0x12345678, "host", 7, 8, [10, 20]))
calls = {
    "null_none": call(1, 0x20000001, 1, 0),
    "echo_unix": call(2, 0x20000001, 1, 1, unix, args=string("hello")),
    "short_cred": call(3, 100000, 2, 3, auth(2, b"\1\2\3\4")),
    "flavor3": call(4, 100000, 2, 4, auth(3, b"x" * 8)),
    "big_cred": call(5, 100000, 2, 0, auth(1, b"\0" * 400)),
}
for name, c in calls.items():
    write("call_message_fuzzer", "mem_" + name, b"\0" + c)
write("call_message_fuzzer", "rec_two_records", b"\1" + b"\x03\x07\x3f\x01" + record(calls["null_none"]) +
      record(calls["echo_unix"], 3))
write("call_message_fuzzer", "rec_small_buffer", b"\3" + b"\x00\x01\x02\x03" + record(calls["echo_unix"], 2))

results = string("text") + opaque(b"\1\2\3") + u(3, 1, 2, 3) + u(1, 42) + string("note")
replies = {
    "success": u(9, 1, 0) + auth(0) + u(0) + results,
    "success_no_extra": u(9, 1, 0) + auth(0) + u(0) + string("") + opaque(b"") + u(0) + u(0),
    "prog_mismatch": u(9, 1, 0) + auth(0) + u(2, 1, 3),
    "garbage": u(9, 1, 0) + auth(0) + u(4),
    "rpc_mismatch": u(9, 1, 1, 0, 2, 2),
    "auth_error": u(9, 1, 1, 1, 102),
    "verf_body": u(9, 1, 0) + auth(1, b"abcdefgh") + u(0) + results,
}
for name, r in replies.items():
    write("reply_fuzzer", "mem_" + name, b"\0" + r)
write("reply_fuzzer", "rec_success", b"\1" + b"\x05\x01\x10\x3f" + record(replies["success"], 4))
write("reply_fuzzer", "rec_two", b"\7" + b"\x02\x02\x02\x02" + record(replies["auth_error"]) +
      record(replies["success"], 2))

# receive size, program length, program, chunk pattern, bytes
def rec_case(program, data, recv=0, pattern=b"\x00\x03\x08\x3f"):
    return bytes([recv, len(program)]) + bytes(program) + pattern + data

two = record(u(1, 2, 3, 4, 5), 2) + record(u(6, 7)) + record(string("abc") + u(9), 3)
write("record_stream_fuzzer", "units", rec_case([0, 2, 2, 2, 2, 2, 2, 0, 2, 2, 2, 1], two))
write("record_stream_fuzzer", "bytes", rec_case([0, 3 | 2 << 3, 7 | 1 << 3, 1, 0, 3 | 1 << 3, 0, 6, 2], two, 1))
write("record_stream_fuzzer", "inline", rec_case([0, 4 | 1 << 3, 5, 2, 0, 0, 4 | 2 << 3, 1, 0, 6], two, 2))
write("record_stream_fuzzer", "empty_fragments", rec_case([0, 2, 2, 1, 0, 2], u(0) + u(0) + record(u(5, 6)) +
                                                          u(0x80000000) + record(u(7))))
write("record_stream_fuzzer", "overread", rec_case([0, 2, 2, 2, 0, 2], record(u(1)) + record(u(2)), 3))

write("auth_unix_fuzzer", "four_letters", unix_body(1, "host", 7, 8, [10, 20]))
write("auth_unix_fuzzer", "short_body", unix_body(1, "host", 7, 8, [10, 20])[:28])
write("auth_unix_fuzzer", "name_256", u(1, 256) + b"n" * 256 + u(0, 0, 0))
write("auth_unix_fuzzer", "groups_17", unix_body(1, "h", 0, 0, list(range(17))))
write("auth_unix_fuzzer", "full", unix_body(2, "m" * 255, 1000, 1000, list(range(16))))
write("auth_unix_fuzzer", "empty_name", unix_body(0, "", 0, 0, []))

maps = [(100000, 2, 6, 111), (100000, 2, 17, 111), (0x20000001, 1, 17, 40000)]
write("pmap_fuzzer", "three", b"\0" + b"".join(u(1, *m) for m in maps) + u(0))
write("pmap_fuzzer", "empty", b"\0" + u(0))
write("pmap_fuzzer", "truncated", b"\0" + b"".join(u(1, *m) for m in maps)[:-6])
write("pmap_fuzzer", "bool_two", b"\0" + u(2, *maps[0]) + u(0))
called = string("hi") + u(2, 5, 6)
callit = u(7, 1, 0) + auth(0) + u(0) + u(40000, len(called)) + called
write("pmap_fuzzer", "callit", b"\1" + callit)
write("pmap_fuzzer", "callit_own_port", b"\3" + callit)
write("pmap_fuzzer", "callit_denied", b"\1" + u(7, 1, 1, 1, 101))
