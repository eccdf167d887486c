#!/usr/bin/env python3
"""Same bytes through the C++ back end as through the C back end.

For every type of each interface file, the canonical encodings of
differential.py (valid ones, and ones a bound, a cut or a discriminant makes
invalid) are decoded into the C++ value types of tolvar-rpcgen --cpp and
encoded again, and the same is done by the C filters of tolvar-rpcgen over
the library: both must answer alike, and as the vector expects.

  differential_cpp.py --rpcgen TOLVAR_RPCGEN --include DIR --classic DIR
                      --lib DIR [--corpus] [FILE.x...]
"""
import argparse
import json
import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "differential"))
import differential as d  # noqa: E402

DRIVER = r"""
// Reads "TYPE HEX" lines; decodes each into the C++ value and encodes it
// again: prints "ok USED HEX" or "refused".
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>
#include "@BASE@.hpp"

namespace ns = @SPACE@;

template <typename T, bool (*Get)(xdr_stream *, T &), bool (*Put)(xdr_stream *, const T &)>
std::string round_trip(std::vector<char> &in) {
  T value{};
  xdr_stream x;
  xdrmem_create(&x, in.data(), static_cast<uint32_t>(in.size()), XDR_OP_DECODE);
  if (!Get(&x, value)) return "refused";
  const unsigned used = x.ops->get_pos(&x);
  std::vector<char> again(2 * in.size() + 1024);
  xdr_stream y;
  xdrmem_create(&y, again.data(), static_cast<uint32_t>(again.size()), XDR_OP_ENCODE);
  if (!Put(&y, value)) return "not encoded";
  std::string out = "ok " + std::to_string(used) + " ";
  char hex[3];
  for (unsigned i = 0; i < y.ops->get_pos(&y); ++i) {
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(again[i]));
    out += hex;
  }
  return out;
}

struct kind {
  const char *name;
  std::string (*run)(std::vector<char> &);
};
const kind kinds[] = {
@TABLE@};

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const size_t sp = line.find(' ');
    const std::string name = line.substr(0, sp);
    std::vector<char> in((line.size() - sp - 1) / 2);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<char>(std::stoi(line.substr(sp + 1 + 2 * i, 2), nullptr, 16));
    std::string answer = "unknown type " + name;
    for (const kind &k : kinds)
      if (name == k.name) answer = k.run(in);
    std::cout << answer << "\n" << std::flush;
  }
  return 0;
}
"""


def build_cpp(path, work, base, names, args):
    dr = os.path.join(work, "cpp")
    os.makedirs(dr)
    os.symlink(path, os.path.join(dr, base + ".x"))
    space = "".join(c if c.isalnum() else "_" for c in base)
    if space[0].isdigit():
        space = "x_" + space
    r = d.run([args.rpcgen, "--cpp-header", "-o", base + ".hpp", "--include-dir", os.path.dirname(path), base + ".x"], dr)
    if r.returncode != 0:
        return None, "the C++ back end refuses it: " + d.first_error(r.stderr)
    table = "".join('    {"%s", &round_trip<ns::%s, &ns::codec::get_%s, &ns::codec::put_%s>},\n' % (n, n, n, n)
                    for n in names)
    with open(os.path.join(dr, "driver.cpp"), "w") as f:
        f.write(DRIVER.replace("@BASE@", base).replace("@SPACE@", space).replace("@TABLE@", table))
    cc = ["c++", "-std=c++17", "-O1", "-Wall", "-Wextra", "-pedantic", "-Werror", "-I.", "-I" + args.include,
          "driver.cpp", "-o", "driver", "-L" + args.lib, "-Wl,-rpath," + args.lib, "-ltolvar32"]
    r = d.run(cc, dr)
    if r.returncode != 0:
        return None, "its output does not compile: " + d.first_error(r.stderr)
    return os.path.join(dr, "driver"), None


def main():
    ap = argparse.ArgumentParser()
    for a in ("rpcgen", "include", "classic", "lib"):
        ap.add_argument("--" + a, required=True)
    ap.add_argument("--seed", type=int, default=int(os.environ.get("DIFFERENTIAL_SEED", "1717")))
    ap.add_argument("--vectors", type=int, default=40)
    ap.add_argument("--corpus", action="store_true")
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    for a in ("rpcgen", "include", "classic", "lib"):
        setattr(args, a, os.path.abspath(getattr(args, a)))
    if args.corpus:
        args.files += d.installed_interface_files()
    work = tempfile.mkdtemp(prefix="rpcgen-cpp-differential-")
    failures, skipped = [], []
    totals = {"files": 0, "types": 0, "vectors": 0}
    for path in map(os.path.abspath, args.files):
        base = os.path.basename(path)[:-2]
        fwork = os.path.join(work, base)
        os.makedirs(fwork)
        r = d.run([args.rpcgen, "--describe", "--include-dir", os.path.dirname(path), path], fwork)
        if r.returncode != 0:
            skipped.append((base, "not accepted: " + d.first_error(r.stderr)))
            continue
        model = d.Model(json.loads(r.stdout))
        names = [t["name"] for t in model.types() if not model.lacks(t)]
        if not names:
            continue
        c_driver, why = d.build("tolvar", path, fwork, base, names, args, model)
        if why:
            skipped.append((base, "C side: " + why))
            continue
        cpp_driver, why = build_cpp(path, fwork, base, names, args)
        if why:
            # a file the C++ back end cannot write says so; the C side accepted it
            (skipped if "refuses" in why else failures).append((base, why) if "refuses" in why else base + ": " + why)
            continue
        rng = random.Random("%d:%s" % (args.seed, base))
        cases = [(n, kind, b) for n in names for kind, b in d.vectors(model, model.defs[n], rng, args.vectors)]
        feed = "".join("%s %s\n" % (n, b.hex()) for n, _, b in cases)
        answers = d.run_drivers({"c": c_driver, "cpp": cpp_driver}, fwork, feed, len(cases), base, failures)
        totals["files"] += 1
        totals["types"] += len(names)
        totals["vectors"] += len(cases)
        for (n, kind, b), c, cpp in zip(cases, answers["c"], answers["cpp"]):
            expected = "ok %d %s" % (len(b), b.hex()) if kind == "valid" else "refused"
            if c == cpp == expected:
                continue
            if len(failures) < 40:
                failures.append("%s %s (%s) %s\n    expected %s\n    C        %s\n    C++      %s" %
                                (base, n, kind, b.hex()[:160], expected[:160], c[:160], cpp[:160]))
        print("%-16s %4d types, %6d vectors" % (base, len(names), len(cases)))
    lines = ["skipped %s: %s" % entry for entry in skipped] + ["FAIL " + f for f in failures]
    lines.append("C++ differential: %(files)d files, %(types)d types, %(vectors)d vectors" % totals)
    print("\n".join(lines))
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures or totals["files"] == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
