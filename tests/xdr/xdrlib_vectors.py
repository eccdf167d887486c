#!/usr/bin/env python3
"""Vectors from Python's own xdrlib, an XDR implementation independent of ours.

  xdrlib_vectors.py generate      prints one vector a line: KIND VALUE HEX
  xdrlib_vectors.py check FILE    decodes the HEX of every line of FILE with
                                  xdrlib and compares it with VALUE

VALUE is decimal for integers, the IEEE bit pattern in hex for float and
double, the data in hex for opaque, bytes and string ("-" when empty), and a
comma-separated list for the arrays ("-" when empty, "~" for an empty string
element). HEX is "-" for no bytes at all.
"""
import struct
import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import xdrlib

INTS = {
    "int": [-2**31, -65536, -1, 0, 1, 255, 2**31 - 1, 0x12345678],
    "uint": [0, 1, 2**31, 2**32 - 1, 0xDEADBEEF],
    "short": [-32768, -1, 0, 1, 32767],
    "ushort": [0, 1, 65535],
    "char": [-128, -1, 0, 127],
    "uchar": [0, 200, 255],
    "enum": [0, 7, -1, 2**31 - 1],
    "hyper": [-2**63, -2**32, -1, 0, 1, 2**32, 2**63 - 1, 0x0123456789ABCDEF],
    "uhyper": [0, 1, 2**32 - 1, 2**32, 2**63, 2**64 - 1],
    "bool": [0, 1],
}
# Python keeps floats as doubles, so only quiet NaNs survive its single
# precision packing; signalling patterns are covered by the C++ tests.
FLOATS = [0x00000000, 0x80000000, 0x3F800000, 0xBFC00000, 0x00000001, 0x7F7FFFFF,
          0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7FC12345]
DOUBLES = [0x0000000000000000, 0x8000000000000000, 0x3FF0000000000000, 0xC004000000000000,
           0x0000000000000001, 0x7FEFFFFFFFFFFFFF, 0x7FF0000000000000, 0xFFF0000000000000,
           0x7FF8000000000000, 0xFFF8000000000000, 0x7FF8000000000123, 0x7FF0000000000001]
DATA = bytes(range(0x61, 0x6A))  # "abcdefghi"
INT_LISTS = [[], [5], [-1, 0, 1], [2**31 - 1, -2**31, 7, 8, 9]]
STRING_LISTS = [[], [b""], [b"a", b"", b"abcde"], [DATA[:n] for n in range(10)]]
UNSIGNED = ("uint", "ushort", "uchar")


def pack_int_kind(p, kind, v):
    if kind in UNSIGNED:
        p.pack_uint(v)
    elif kind == "hyper":
        p.pack_hyper(v)
    elif kind == "uhyper":
        p.pack_uhyper(v)
    elif kind == "enum":
        p.pack_enum(v)
    elif kind == "bool":
        p.pack_bool(v)
    else:
        p.pack_int(v)


def text_of_data(b):
    return b.hex() if b else "-"


def text_of_list(items, fmt):
    return ",".join(fmt(i) for i in items) if items else "-"


def string_item(s):
    return s.hex() or "~"


def vectors():
    for kind, values in INTS.items():
        for v in values:
            p = xdrlib.Packer()
            pack_int_kind(p, kind, v)
            yield kind, str(v), p.get_buffer()
    for bits in FLOATS:
        p = xdrlib.Packer()
        p.pack_float(struct.unpack(">f", struct.pack(">I", bits))[0])
        yield "float", "%08x" % bits, p.get_buffer()
    for bits in DOUBLES:
        p = xdrlib.Packer()
        p.pack_double(struct.unpack(">d", struct.pack(">Q", bits))[0])
        yield "double", "%016x" % bits, p.get_buffer()
    for n in range(10):
        p = xdrlib.Packer()
        p.pack_fopaque(n, DATA[:n])
        yield "opaque", text_of_data(DATA[:n]), p.get_buffer()
        p = xdrlib.Packer()
        p.pack_opaque(DATA[:n])
        yield "bytes", text_of_data(DATA[:n]), p.get_buffer()
        p = xdrlib.Packer()
        p.pack_string(DATA[:n])
        yield "string", text_of_data(DATA[:n]), p.get_buffer()
    for items in INT_LISTS:
        p = xdrlib.Packer()
        p.pack_array(items, p.pack_int)
        yield "array", text_of_list(items, str), p.get_buffer()
        p = xdrlib.Packer()
        p.pack_farray(len(items), items, p.pack_int)
        yield "farray", text_of_list(items, str), p.get_buffer()
        p = xdrlib.Packer()
        p.pack_list(items, p.pack_int)
        yield "list", text_of_list(items, str), p.get_buffer()
    for items in STRING_LISTS:
        p = xdrlib.Packer()
        p.pack_array(items, p.pack_string)
        yield "strarray", text_of_list(items, string_item), p.get_buffer()


def decode(kind, value, u):
    """The VALUE text of what xdrlib reads for KIND."""
    if kind in INTS:
        if kind in UNSIGNED:
            return str(u.unpack_uint())
        if kind == "hyper":
            return str(u.unpack_hyper())
        if kind == "uhyper":
            return str(u.unpack_uhyper())
        if kind == "enum":
            return str(u.unpack_enum())
        if kind == "bool":
            return str(int(u.unpack_bool()))
        return str(u.unpack_int())
    if kind == "float":
        return "%08x" % struct.unpack(">I", struct.pack(">f", u.unpack_float()))[0]
    if kind == "double":
        return "%016x" % struct.unpack(">Q", struct.pack(">d", u.unpack_double()))[0]
    if kind == "opaque":
        n = 0 if value == "-" else len(value) // 2
        return text_of_data(u.unpack_fopaque(n))
    if kind == "bytes":
        return text_of_data(u.unpack_opaque())
    if kind == "string":
        return text_of_data(u.unpack_string())
    if kind == "array":
        return text_of_list(u.unpack_array(u.unpack_int), str)
    if kind == "farray":
        n = 0 if value == "-" else len(value.split(","))
        return text_of_list(u.unpack_farray(n, u.unpack_int), str)
    if kind == "list":
        return text_of_list(u.unpack_list(u.unpack_int), str)
    if kind == "strarray":
        return text_of_list(u.unpack_array(u.unpack_string), string_item)
    raise ValueError("unknown kind " + kind)


def check(path):
    failures = 0
    count = 0
    with open(path) as f:
        for line in f:
            kind, value, wire = line.split()
            u = xdrlib.Unpacker(b"" if wire == "-" else bytes.fromhex(wire))
            try:
                got = decode(kind, value, u)
                u.done()
            except Exception as e:  # any complaint of xdrlib is a mismatch
                got = "error: %s" % e
            count += 1
            if got != value:
                failures += 1
                print("mismatch: %s %s %s -> %s" % (kind, value, wire, got))
    print("checked %d, %d mismatches" % (count, failures))
    return 1 if failures else 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "generate":
        for kind, value, wire in vectors():
            print(kind, value, wire.hex() or "-")
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        return check(sys.argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
