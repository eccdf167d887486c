#!/usr/bin/env python3
"""Puts the latest table into README.md's Performance section.

    readme.py README.md TABLE.md RESULTS.json NPROC "CPU MODEL"

Only the text between the section's markers is replaced; the section is
appended when the file has none yet.
"""
import datetime
import json
import os
import sys

BEGIN = "<!-- bench:begin -->"
END = "<!-- bench:end -->"

HOW_TO_READ = """How to read it. Every row runs ours, a baseline (libtirpc, unless the row
names another) and a limit (the fastest plain code for the same work, or a
bound the row names) side by side, interleaved over {rounds} rounds. The
figures are the medians over the rounds; **ours/baseline** and **ours/limit**
are the ratios of those medians, with the lowest and highest of the
per-round ratios in brackets. The unit's arrow gives the direction of better:
↑ higher is better (calls/s, MiB/s), ↓ lower is better (ns, µs, bytes,
allocations, connections), so for a ↓ row a ratio below 1 means ours costs
less. **Reading** says *ahead* or *behind* only when the whole range lies on
one side of 1; otherwise the two are *level within noise*. TCP rows name the
record buffers of both sides: our default is 4,000 bytes, libtirpc's 64 KiB,
and bulk rows run once at each library's defaults and once with equal
buffers. Targets are judged the same way: *met*, *missed*, or *within
noise*. Keys are stable; `scripts/bench.sh --only 'read.tcp.*'` reruns rows."""


def main():
    readme, table, results, nproc, cpu = sys.argv[1:6]
    body = open(table, encoding="utf-8").read().rstrip("\n")
    rounds = max((r["rounds"] for r in json.load(open(results, encoding="utf-8"))), default=0)
    load = os.getloadavg()[2]
    block = ("%s\nLast run %s on %s processors (%s), all over loopback; load average over the last 15 minutes of "
             "the run %.1f.\n\n%s\n\n%s\n\n![chart](bench/results/latest.png)\n%s") % (
        BEGIN, datetime.date.today().isoformat(), nproc, cpu, load, HOW_TO_READ.format(rounds=rounds), body, END)
    text = open(readme, encoding="utf-8").read()
    if BEGIN in text and END in text:
        head, rest = text.split(BEGIN, 1)
        text = head + block + rest.split(END, 1)[1]
    else:
        text = text.rstrip("\n") + "\n\n## Performance\n\n" + block + "\n"
    open(readme, "w", encoding="utf-8").write(text)


if __name__ == "__main__":
    main()
