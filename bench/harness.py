#!/usr/bin/env python3
"""Runs the benchmark rows side by side and reports ratios.

Every row measures ours (this library), a baseline (libtirpc, in processes
of its own, unless the row names another) and a limit (the same work with
the fastest plain code, or a bound the row names), interleaved in rounds:
ours, baseline, limit, then the reverse, so that a machine that drifts
during a row weighs on every side alike. The rows are in bench/rows/*.py
(read in the order of their file names); bench/README.md says how to add one.

What a row reports:
  ours, baseline, limit   the medians over the rounds;
  ours/baseline, ours/limit
                          the ratio of those medians, so it agrees with the
                          columns beside it, with the range (lowest to
                          highest) of the per-round ratios as its spread;
  reading                 ahead or behind the baseline when the whole range
                          is on one side of 1 (in the unit's direction of
                          better), else "level within noise";
  target                  met, missed, or within noise, judged the same way.

    harness.py --bin DIR --out FILE [--table FILE] [--rounds N] [--seconds S]
               [--only KEY,KEY...] [--list] [--smoke]

--only takes keys or shell patterns of keys (call.*, read.tcp.*).
"""
import argparse
import fnmatch
import glob
import importlib.util
import json
import os
import statistics
import sys

from programs import Programs
from row import ARROW, LOWER, SIDES

def load_rows(programs):
    rows = []
    here = os.path.dirname(os.path.abspath(__file__))
    for path in sorted(glob.glob(os.path.join(here, "rows", "*.py"))):
        spec = importlib.util.spec_from_file_location("bench_rows_" + os.path.basename(path)[:-3], path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        rows.extend(module.rows(programs))
    seen = set()
    for r in rows:
        if r.key in seen:
            raise ValueError("two rows have the key " + r.key)
        seen.add(r.key)
    return rows


def measure(rows, rounds, programs, log):
    for row in rows:
        for n in range(rounds):
            programs.round = n
            order = ["ours", "baseline", "limit", "reference"]
            for side in order if n % 2 == 0 else order[::-1]:
                fn = row.measures[side]
                if fn is None:
                    continue
                try:
                    row.rounds[side].append(fn())
                except Exception as e:  # one side failing does not end the run
                    log("  %s, %s: %s" % (row.key, side, e))
                    row.rounds[side].append(None)
        log("  %s: %s" % (row.key, ", ".join("%s %s" % (s, fmt(median(v))) for s, v in row.rounds.items() if v)))


def ratio(a, b):
    if a is None or b is None:
        return None
    if b == 0:
        return 1.0 if a == 0 else None
    return a / b


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def spread(values):
    """The lowest and the highest of the per-round figures."""
    values = [v for v in values if v is not None]
    return (min(values), max(values)) if values else (None, None)


def reading(better, low, high):
    """ahead / behind / level within noise, from the spread of ours/baseline."""
    if low is None:
        return None
    if better == LOWER:
        low, high = 1 / high if high else float("inf"), 1 / low if low else float("inf")
    return "ahead" if low > 1 else "behind" if high < 1 else "level within noise"


def summarise(row):
    r = row.rounds
    out = {"key": row.key, "workload": row.title, "unit": row.unit, "better": row.better, "rounds": len(r["ours"]),
           "baseline_is": row.baseline_is, "limit_is": row.limit_is if row.measures["limit"] else None,
           "reference_is": row.reference_is, "buffers": row.buffers}
    for side in SIDES:
        out[side] = rnd(median(r[side]))
    for other in ("baseline", "limit"):
        per_round = [ratio(o, x) for o, x in zip(r["ours"], r[other])]
        low, high = spread(per_round)
        out["ours_vs_" + other] = rnd(ratio(median(r["ours"]), median(r[other])), 3)
        out["ours_vs_%s_range" % other] = [rnd(low, 3), rnd(high, 3)] if low is not None else None
    low, high = out["ours_vs_baseline_range"] or (None, None)
    mid = out["ours_vs_baseline"]
    out["spread"] = rnd((high - low) / (2 * mid), 3) if mid else None
    # one or two rounds (the smoke pass) say nothing about noise
    few = len([v for v in r["ours"] if v is not None]) < 3
    out["reading"] = "too few rounds" if few and low is not None else reading(row.better, low, high)
    judged = []
    for t in row.targets:
        low, high = spread(r["ours"]) if t.of == "value" else (out["ours_vs_%s_range" % t.of] or (None, None))
        judged.append("%s: %s" % (t.text(), "too few rounds" if few else t.judge(low, high) or "-"))
    out["target"] = "; ".join(judged) or None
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


def fmt_ratio(value, span):
    if value is None:
        return "-"
    return "%s (%s–%s)" % (fmt(value), fmt(span[0]), fmt(span[1])) if span else fmt(value)


def table(results):
    head = ("| key | workload | unit | ours | baseline | limit | ours/baseline (range) | reading | ours/limit (range) "
            "| target |")
    lines = [head, "|---|---|---|---:|---:|---:|---:|---|---:|---|"]
    for r in results:
        title = r["workload"]
        notes = []
        if r["baseline_is"] != "libtirpc":
            notes.append("baseline: " + r["baseline_is"])
        if r["reference"] is not None:
            notes.append("%s: %s" % (r["reference_is"], fmt(r["reference"])))
        if r["limit_is"] and r["limit_is"] != "plain code":
            notes.append("limit: " + r["limit_is"])
        if r["buffers"]:
            notes.append("buffers: " + r["buffers"])
        if notes:
            title += " (" + "; ".join(notes) + ")"
        target = r["target"] or ""
        lines.append("| %s | %s | %s %s | %s | %s | %s | %s | %s | %s | %s |" % (
            r["key"], title, r["unit"], ARROW[r["better"]], fmt(r["ours"]), fmt(r["baseline"]), fmt(r["limit"]),
            fmt_ratio(r["ours_vs_baseline"], r["ours_vs_baseline_range"]), r["reading"] or "-",
            fmt_ratio(r["ours_vs_limit"], r["ours_vs_limit_range"]), target))
    return "\n".join(lines)


def select(rows, patterns):
    if not patterns:
        return rows
    wanted = [p.strip() for p in patterns.split(",") if p.strip()]
    return [r for r in rows if any(fnmatch.fnmatchcase(r.key, p) or r.key == p for p in wanted)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--out")
    ap.add_argument("--table", help="also write the table (Markdown) here")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--seconds", type=float, default=0.3)
    ap.add_argument("--xdr-ms", type=float, default=100)
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("--only", help="keys or patterns of keys, separated by commas")
    ap.add_argument("--list", action="store_true", help="print the keys and titles, measure nothing")
    args = ap.parse_args()
    if args.smoke:
        args.rounds, args.seconds, args.xdr_ms = 1, 0.05, 5
    log = lambda text: print(text, file=sys.stderr, flush=True)
    programs = Programs(args.bin, args.seconds, args.xdr_ms, args.smoke)
    rows = select(load_rows(programs), args.only)
    if args.list:
        for r in rows:
            print("%-40s %s" % (r.key, r.title))
        return 0
    if not args.out:
        ap.error("--out is required")
    try:
        measure(rows, args.rounds, programs, log)
    finally:
        programs.stop()
    results = [summarise(r) for r in rows]
    with open(args.out, "w") as f:
        json.dump(results, f, indent=1, ensure_ascii=False)
        f.write("\n")
    text = table(results)
    if args.table:
        with open(args.table, "w") as f:
            f.write(text + "\n")
    print(text)
    failed = [r["key"] for r in results if r["ours"] is None]
    if failed:
        log("no figure for: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
