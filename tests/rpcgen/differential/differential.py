#!/usr/bin/env python3
"""Same bytes through both stub compilers.

For every type of each interface file, canonical encodings made from the
type as tolvar-rpcgen describes it (--describe) are decoded and encoded
again by the filters tolvar-rpcgen writes (over the library) and by the
ones Debian's rpcgen writes (over libtirpc), each in a process of its own
since both define the same names. A valid encoding must come back as it
went in from both; an invalid one (a length one past its bound, a unit cut
short, a discriminant that no arm takes) must be refused by both.

  differential.py --rpcgen TOLVAR_RPCGEN --include DIR --classic DIR
                  --lib DIR [--seed N] [--vectors N] [--corpus] [FILE.x...]

--corpus adds the interface files that Debian packages install, read
where they are (rpcsvc-proto, libtirpc-dev, libnsl-dev).

Exit status 0 when both sides agree on every vector, 77 when rpcgen or
libtirpc is missing, 1 otherwise.
"""
import argparse
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BUDGET = 48 * 1024  # bytes a vector may grow to before choosing the smallest forms
BIG_BOUND = 0xFFFFFFFF  # <> without a bound
def installed_interface_files():
    """Every interface file the installed packages put under /usr/include
    (rpcsvc-proto, libtirpc-dev, libnsl-dev and whatever else brings some),
    found at test time."""
    found = []
    for root, _, names in os.walk("/usr/include"):
        found += [os.path.join(root, n) for n in names if n.endswith(".x")]
    return sorted(found)
NO_FBSDID = "-D__FBSDID(s)="  # a BSD macro of some files' '%' lines that glibc lacks

INT_EDGES = {
    "int": (-(2**31), 2**31 - 1, 4, True),
    "long": (-(2**31), 2**31 - 1, 4, True),
    "uint": (0, 2**32 - 1, 4, False),
    "ulong": (0, 2**32 - 1, 4, False),
    "hyper": (-(2**63), 2**63 - 1, 8, True),
    "uhyper": (0, 2**64 - 1, 8, False),
    "char": (-128, 127, 4, True),
    "uchar": (0, 255, 4, False),
    "short": (-32768, 32767, 4, True),
    "ushort": (0, 65535, 4, False),
}
FLOAT_EDGES = [0.0, -0.0, 1.0, -1.5, float("inf"), float("-inf")]


class Model:
    def __init__(self, described):
        self.defs = {d["name"]: d for d in described["definitions"]}
        self.external_memo = {}

    def types(self):
        for d in self.defs.values():
            if d["kind"] in ("typedef", "enum", "struct", "union") and not d.get("standard"):
                yield d

    def decls_of(self, d):
        if d["kind"] == "typedef":
            return [d["alias"]]
        if d["kind"] == "struct":
            return d["members"]
        if d["kind"] == "union":
            out = [d["discriminant"]] + [a["body"] for a in d["arms"]]
            return out + ([d["default"]] if d["default"] else [])
        return []

    def lacks(self, d, seen=None):
        """The first type that only the file's C declares, reached from d."""
        if d["name"] in self.external_memo:
            return self.external_memo[d["name"]]
        seen = seen or set()
        seen.add(d["name"])
        found = None
        for decl in self.decls_of(d):
            if decl["form"] == "fixed" and decl.get("bound") is None:
                found = decl["bound_name"]  # a size only the C knows
                break
            t = decl.get("type")
            if not t or t["base"] != "named":
                continue
            if t.get("external") or (t.get("library") and t["name"] != "netobj"):
                found = t["name"]
            elif t["name"] not in seen and not t.get("library"):
                found = self.lacks(self.defs[t["name"]], seen)
            if found:
                break
        self.external_memo[d["name"]] = found
        return found


class Encoder:
    """Makes one encoding of a type; may plant one fault of a given kind."""

    def __init__(self, model, rng, fault=None):
        self.m = model
        self.rng = rng
        self.fault = fault  # None, "bound" or "discriminant"
        self.planted = False
        self.size = 0
        self.depth = 0

    def out(self, b):
        self.size += len(b)
        return b

    def small(self):
        return self.size > BUDGET or self.depth > 10

    def integer(self, base):
        lo, hi, width, signed = INT_EDGES[base]
        r = self.rng.random()
        if r < 0.4:
            v = self.rng.choice([lo, hi, 0, 1, -1 if signed else 2, lo + 1, hi - 1])
        else:
            v = self.rng.randint(lo, hi)
        if width == 8:
            return self.out(struct.pack(">q" if signed else ">Q", v))
        return self.out(struct.pack(">i" if signed else ">I", v))

    def floating(self, base):
        fmt, bits = (">f", 32) if base == "float" else (">d", 64)
        if self.rng.random() < 0.4:
            return self.out(struct.pack(fmt, self.rng.choice(FLOAT_EDGES)))
        while True:  # any pattern but a NaN, whose payload a load may change
            raw = self.rng.getrandbits(bits).to_bytes(bits // 8, "big")
            v = struct.unpack(fmt, raw)[0]
            if v == v:
                return self.out(raw)

    def length(self, bound, cap=16):
        bound = BIG_BOUND if bound is None else bound
        top = min(bound, 0 if self.small() else cap)
        r = self.rng.random()
        if r < 0.2:
            return 0
        if r < 0.4 and bound <= cap and not self.small():
            return bound
        return self.rng.randint(0, top)

    def past_bound(self, decl):
        """True when this length is the one to make one too long."""
        b = decl.get("bound")
        if self.fault != "bound" or self.planted or b is None or b >= 4096:
            return False
        if self.rng.random() < 0.5:
            self.planted = True
            return True
        return False

    def padded(self, data):
        return self.out(data + b"\0" * (-len(data) % 4))

    def text(self, n):
        return bytes(self.rng.randint(1, 127) for _ in range(n))

    def decl(self, decl):
        form = decl["form"]
        if form == "void":
            return b""
        t = decl["type"]
        base = t["base"]
        if form == "optional":
            more = not self.small() and self.rng.random() < (0.7 if self.depth < 6 else 0.2)
            if not more:
                return self.out(b"\0\0\0\0")
            self.depth += 1
            body = self.type(t)
            self.depth -= 1
            return self.out(b"\0\0\0\1") + body
        if base in ("string", "opaque"):
            if form == "fixed":
                return self.padded(bytes(self.rng.getrandbits(8) for _ in range(decl["bound"])))
            n = decl.get("bound")
            n = n + 1 if self.past_bound(decl) else self.length(n, 40)
            data = self.text(n) if base == "string" else bytes(self.rng.getrandbits(8) for _ in range(n))
            return self.out(struct.pack(">I", n)) + self.padded(data)
        if form == "fixed":
            return b"".join(self.type(t) for _ in range(decl["bound"]))
        if form == "var":
            n = decl.get("bound")
            n = n + 1 if self.past_bound(decl) else self.length(n, 4 if self.depth > 2 else 8)
            self.depth += 1
            items = b"".join(self.type(t) for _ in range(n))
            self.depth -= 1
            return self.out(struct.pack(">I", n)) + items
        return self.type(t)

    def type(self, t):
        base = t["base"]
        if base in INT_EDGES:
            return self.integer(base)
        if base == "bool":
            return self.out(struct.pack(">I", self.rng.randint(0, 1)))
        if base in ("float", "double"):
            return self.floating(base)
        if base == "string":  # a procedure's argument: string<>
            return self.decl({"form": "var", "type": t})
        if t.get("library"):  # netobj
            return self.decl({"form": "var", "type": {"base": "opaque"}, "bound": 1024})
        return self.definition(self.m.defs[t["name"]])

    def definition(self, d):
        kind = d["kind"]
        if kind == "typedef":
            return self.decl(d["alias"])
        if kind == "enum":
            return self.out(struct.pack(">i", self.rng.choice(d["values"])["value"]))
        if kind == "struct":
            return b"".join(self.decl(m) for m in d["members"])
        return self.union(d)

    def union(self, d):
        disc = d["discriminant"]
        taken = {c for a in d["arms"] for c in a["cases"] if c is not None}
        choices = list(range(len(d["arms"])))
        if self.fault == "discriminant" and not self.planted and d["default"] is None:
            if self.rng.random() < 0.6:
                free = self.free_values(disc, taken, undeclared=True)
                if free:
                    self.planted = True
                    return self.discriminant(disc, self.rng.choice(free))
        free = self.free_values(disc, taken) if d["default"] else []
        if free:
            choices.append(None)
        if self.small():  # the arm that costs least: a void one if there is one
            voids = [i for i in choices if i is not None and d["arms"][i]["body"]["form"] == "void"]
            choices = voids or choices
        pick = self.rng.choice(choices)
        if pick is None:
            return self.discriminant(disc, self.rng.choice(free)) + self.decl(d["default"])
        arm = d["arms"][pick]
        cases = [c for c in arm["cases"] if c is not None]
        if not cases:
            return self.decl(d["default"] or {"form": "void"})
        return self.discriminant(disc, self.rng.choice(cases)) + self.decl(arm["body"])

    def free_values(self, disc, taken, undeclared=False):
        """Discriminant values that no arm names and that are valid for its
        type; with undeclared, also values an enum does not declare."""
        t = disc["type"]
        while t["base"] == "named" and self.m.defs[t["name"]]["kind"] == "typedef":
            t = self.m.defs[t["name"]]["alias"]["type"]
        if t["base"] == "named":  # an enum: its declared values
            declared = [v["value"] for v in self.m.defs[t["name"]]["values"]]
            extra = [max(declared) + 1, -7] if undeclared else []
            return [v for v in declared + extra if v not in taken]
        if t["base"] == "bool":
            return [v for v in (0, 1) if v not in taken]
        pool = [0, 1, 2, 7, 100, 2**31 - 1] + [self.rng.randint(0, 2**31 - 1) for _ in range(4)]
        if t["base"] == "int":
            pool += [-1, -(2**31)]
        else:
            pool += [2**32 - 1]
        return [v for v in pool if v not in taken]

    def discriminant(self, disc, value):
        return self.out(struct.pack(">I", value & 0xFFFFFFFF))


def vectors(model, d, rng, count):
    """(kind, bytes) pairs: valid ones, then the invalid kinds the type allows."""
    out = []
    for _ in range(count):
        out.append(("valid", Encoder(model, rng).definition(d)))
    valid = [v for _, v in out]
    for fault in ("bound", "discriminant"):
        made = 0
        for _ in range(40):
            e = Encoder(model, rng, fault)
            b = e.definition(d)
            if e.planted:
                out.append((fault, b))
                made += 1
                if made == 3:
                    break
    for v in rng.sample(valid, min(4, len(valid))):
        if v:
            cut = rng.choice([len(v) - 1, len(v) - 4 if len(v) >= 4 else 0, rng.randrange(len(v))])
            out.append(("truncated", v[: max(cut, 0)]))
    return out


DRIVER = r"""/* Decodes each line "TYPE HEX" of the standard input and encodes the
 * object again: prints "ok USED HEX" or "refused". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "@BASE@.h"

#ifdef DRIVER_TIRPC
/* rpcgen's output calls filters for these names, which libtirpc lacks */
bool_t xdr_rpcprog_t(XDR *x, rpcprog_t *v) { return xdr_u_int32_t(x, v); }
bool_t xdr_rpcvers_t(XDR *x, rpcvers_t *v) { return xdr_u_int32_t(x, v); }
bool_t xdr_rpcproc_t(XDR *x, rpcproc_t *v) { return xdr_u_int32_t(x, v); }
bool_t xdr_rpcprot_t(XDR *x, rpcprot_t *v) { return xdr_u_int32_t(x, v); }
bool_t xdr_rpcport_t(XDR *x, rpcport_t *v) { return xdr_u_int32_t(x, v); }
typedef XDR drv_stream;
#define OPEN(x, b, n, how) xdrmem_create(x, b, n, (how) ? XDR_ENCODE : XDR_DECODE)
#define POSITION(x) xdr_getpos(x)
#define FREEING(x) ((x)->x_op = XDR_FREE)
#else
typedef xdr_stream drv_stream;
#define OPEN(x, b, n, how) xdrmem_create(x, b, n, (how) ? XDR_OP_ENCODE : XDR_OP_DECODE)
#define POSITION(x) ((x)->ops->get_pos(x))
#define FREEING(x) ((x)->op = XDR_OP_FREE)
#endif

typedef struct { const char *name; size_t size; int (*run)(drv_stream *, void *); } drv_kind;
@WRAPPERS@
static const drv_kind drv_kinds[] = {
@TABLE@  {NULL, 0, NULL}};

static int drv_hex(int c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

int main(void) {
  size_t cap = 1 << 16;
  char *line = malloc(cap);
  while (fgets(line, (int)cap, stdin)) {
    size_t n = strlen(line);
    while (n == cap - 1 && line[n - 1] != '\n') { /* a longer line */
      line = realloc(line, cap * 2);
      if (!fgets(line + n, (int)(cap * 2 - n), stdin)) break;
      cap *= 2;
      n += strlen(line + n);
    }
    char *sp = strchr(line, ' ');
    if (!sp) return 2;
    *sp = 0;
    const drv_kind *k = drv_kinds;
    while (k->name && strcmp(k->name, line) != 0) ++k;
    if (!k->name) { printf("unknown type %s\n", line); fflush(stdout); continue; }
    char *h = sp + 1;
    size_t len = 0;
    while (h[len] && h[len] != '\n') ++len;
    len /= 2;
    char *in = malloc(len + 4), *again = malloc(2 * len + 1024);
    for (size_t i = 0; i < len; ++i) in[i] = (char)(drv_hex(h[2 * i]) * 16 + drv_hex(h[2 * i + 1]));
    void *object = calloc(1, k->size);
    drv_stream x;
    OPEN(&x, in, (unsigned)len, 0);
    if (!k->run(&x, object)) {
      printf("refused\n");
    } else {
      unsigned used = POSITION(&x);
      drv_stream y;
      OPEN(&y, again, (unsigned)(2 * len + 1024), 1);
      if (!k->run(&y, object)) {
        printf("not encoded\n");
      } else {
        printf("ok %u ", used);
        for (unsigned i = 0; i < POSITION(&y); ++i) printf("%02x", (unsigned char)again[i]);
        printf("\n");
      }
    }
    FREEING(&x);
    k->run(&x, object); /* what a refused decode holds is freed too */
    free(object);
    free(in);
    free(again);
    fflush(stdout);
  }
  free(line);
  return 0;
}
"""


def driver_source(base, names):
    wrappers = "".join(
        "static int drv_%s(drv_stream *x, void *o) { return (int)xdr_%s(x, (%s *)o); }\n" % (n, n, n) for n in names
    )
    table = "".join('  {"%s", sizeof(%s), drv_%s},\n' % (n, n, n) for n in names)
    return DRIVER.replace("@BASE@", base).replace("@WRAPPERS@", wrappers).replace("@TABLE@", table)


def run(cmd, cwd, **kw):
    return subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, **kw)


def first_error(log):
    for line in log.splitlines():
        if "error" in line:
            return line.strip()
    return log.strip().splitlines()[0] if log.strip() else "?"


def build(side, path, work, base, names, args, described):
    d = os.path.join(work, side)
    os.makedirs(d)
    os.symlink(path, os.path.join(d, base + ".x"))
    if side == "tirpc":
        gen = [["rpcgen", "-N", "-h", "-o", base + ".h", base + ".x"],
               ["rpcgen", "-N", "-c", "-o", base + "_xdr.c", base + ".x"]]
        flags = [NO_FBSDID, "-include", "rpc/rpc.h", "-DDRIVER_TIRPC", "-I/usr/include/tirpc", "-Wno-incompatible-pointer-types"]
        libs = ["-ltirpc"]
    else:
        inc = ["--include-dir", os.path.dirname(path)]
        gen = [[args.rpcgen, "-N", "-h", "-o", base + ".h"] + inc + [base + ".x"],
               [args.rpcgen, "-N", "-c", "-o", base + "_xdr.c"] + inc + [base + ".x"]]
        # the classic names (bool_t, XDR, ...) that some files' '%' lines use
        flags = ["-I" + args.include, "-I" + args.classic, NO_FBSDID, "-include", "rpc/rpc.h"]
        libs = ["-L" + args.lib, "-Wl,-rpath," + args.lib, "-ltolvar32"]
    for g in gen:
        r = run(g, d)
        if r.returncode != 0:
            return None, "its compiler refuses it: " + first_error(r.stderr)
    with open(os.path.join(d, "driver.c"), "w") as f:
        f.write(driver_source(base, names))
    cc = ["cc", "-std=gnu99", "-O1", "-w", "-I."] + flags + [base + "_xdr.c", "driver.c", "-o", "driver"] + libs
    r = run(cc, d)
    if r.returncode != 0:
        return None, "its output does not compile: " + first_error(r.stderr)
    return os.path.join(d, "driver"), None


def run_drivers(drivers, cwd, feed, count, base, failures):
    """Each side's answers to the vectors, one line per vector ("(no answer)"
    for those a driver that stopped left); a stop is a failure."""
    answers = {}
    for side, exe in drivers.items():
        p = run([exe], cwd, input=feed, timeout=600)
        lines = p.stdout.splitlines()
        if p.returncode != 0 or len(lines) != count:
            failures.append("%s: the %s driver stopped after %d of %d vectors (status %d) %s" %
                            (base, side, len(lines), count, p.returncode, p.stderr[-300:]))
            lines += ["(no answer)"] * (count - len(lines))
        answers[side] = lines
    return answers


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rpcgen", required=True)
    ap.add_argument("--include", required=True)
    ap.add_argument("--classic", required=True)
    ap.add_argument("--lib", required=True)
    ap.add_argument("--seed", type=int, default=int(os.environ.get("DIFFERENTIAL_SEED", "1717")))
    ap.add_argument("--vectors", type=int, default=40, help="valid encodings per type")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    ap.add_argument("--corpus", action="store_true", help="add the installed interface files")
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    for a in ("rpcgen", "include", "classic", "lib"):
        setattr(args, a, os.path.abspath(getattr(args, a)))
    if args.corpus:
        args.files += installed_interface_files()
    if not shutil.which("rpcgen") or not os.path.exists("/usr/include/tirpc/rpc/rpc.h"):
        print("rpcgen or libtirpc-dev is not installed; nothing compared")
        return 77

    work = tempfile.mkdtemp(prefix="rpcgen-differential-")
    totals = {"files": 0, "types": 0, "valid": 0, "invalid": 0, "agreed": 0}
    kinds_run = {}
    skipped, failures = [], []
    for path in map(os.path.abspath, args.files):
        base = os.path.basename(path)[:-2]
        fwork = os.path.join(work, base)
        os.makedirs(fwork)
        if run(["rpcgen", "-N", "-h", "-o", "check.h", path], fwork).returncode != 0:
            skipped.append((base, "Debian's rpcgen refuses it"))
            continue
        r = run([args.rpcgen, "--describe", "--include-dir", os.path.dirname(path), path], fwork)
        if r.returncode != 0:
            failures.append("%s: not accepted: %s" % (base, first_error(r.stderr)))
            continue
        model = Model(json.loads(r.stdout))
        names, lacking = [], []
        for d in model.types():
            missing = model.lacks(d)
            (lacking.append("%s (%s)" % (d["name"], missing)) if missing else names.append(d["name"]))
        if lacking:
            skipped.append((base + " types", "of the C of its '%' lines: " + ", ".join(lacking)))
        drivers = {}
        for side in ("tolvar", "tirpc"):
            drivers[side], why = build(side, path, fwork, base, names, args, model)
            if why:
                skipped.append((base, "%s side: %s" % (side, why)))
        if not all(drivers.values()) or not names:
            continue
        rng = random.Random("%d:%s" % (args.seed, base))
        cases = []
        for n in names:
            for kind, b in vectors(model, model.defs[n], rng, args.vectors):
                cases.append((n, kind, b))
        feed = "".join("%s %s\n" % (n, b.hex()) for n, _, b in cases)
        answers = run_drivers(drivers, fwork, feed, len(cases), base, failures)
        totals["files"] += 1
        totals["types"] += len(names)
        for (n, kind, b), ours, theirs in zip(cases, answers["tolvar"], answers["tirpc"]):
            expected = "ok %d %s" % (len(b), b.hex()) if kind == "valid" else "refused"
            totals["valid" if kind == "valid" else "invalid"] += 1
            kinds_run[kind] = kinds_run.get(kind, 0) + 1
            if ours == theirs == expected:
                totals["agreed"] += 1
                continue
            if len(failures) < 40:
                failures.append("%s %s (%s) %s\n    expected %s\n    tolvar   %s\n    rpcgen   %s" %
                                (base, n, kind, b.hex()[:160], expected[:160], ours[:160], theirs[:160]))
        print("%-16s %4d types, %6d vectors" % (base, len(names), len(cases)))

    for what, why in skipped:
        print("skipped %s: %s" % (what, why))
    for f in failures:
        print("FAIL " + f)
    print("differential: %(files)d files, %(types)d types, %(valid)d valid and %(invalid)d invalid vectors, "
          "%(agreed)d agreed" % totals + " (" + ", ".join("%s %d" % kv for kv in sorted(kinds_run.items())) + ")")
    if args.keep:
        print("work folder: " + work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
