#!/usr/bin/env python3
"""Draws the chart of a results file with gnuplot.

    chart.py RESULTS.json OUT.png

Each row, labelled by its key and its direction of better (↑ higher, ↓
lower), gets two bars: how we fare against the baseline and against the
limit, with the range of the per-round ratios as an error bar. The bars show advantage: for figures where higher is better the ratio
itself, for costs (↓) its inverse, so that on every row a bar above 1 means
ours is better. Rows without a ratio are left out.
"""
import json
import os
import subprocess
import sys
import tempfile

ARROW = {"higher": "↑", "lower": "↓"}


def advantage(row, key):
    """(value, low, high) of the ratio as an advantage, or None."""
    v, span = row.get(key), row.get(key + "_range")
    if v is None or v <= 0:
        return None
    low, high = span if span and span[0] and span[1] else (v, v)
    if row.get("better") == "lower":
        return 1.0 / v, 1.0 / high, 1.0 / low
    return v, low, high


def main():
    results, out = sys.argv[1], sys.argv[2]
    rows = [r for r in json.load(open(results)) if advantage(r, "ours_vs_baseline") or advantage(r, "ours_vs_limit")]
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data.tsv")
        with open(data, "w", encoding="utf-8") as f:
            for r in rows:
                cells = []
                for key in ("ours_vs_baseline", "ours_vs_limit"):
                    a = advantage(r, key)
                    cells += ["%.4f" % x for x in a] if a else ["NaN"] * 3
                f.write('"%s %s"\t%s\n' % (r["key"], ARROW[r["better"]], "\t".join(cells)))
        script = """
set terminal pngcairo size 1600,{h} font "sans,9" noenhanced
set output "{out}"
set title "Tolvar: advantage over the baseline (libtirpc unless the row says otherwise) and over the limit\\nabove 1: ours is better (↑ rows: the ratio; ↓ rows, costs: its inverse); error bars: lowest to highest over the rounds"
set style data histograms
set style histogram errorbars gap 1 lw 1
set style fill solid 0.8 border -1
set datafile separator "\\t"
set datafile missing "NaN"
set logscale y 2
set yrange [0.03:32]
set grid ytics
set xtics rotate by 60 right font "sans,7"
set bmargin 14
set key top left
plot "{data}" using 2:3:4:xtic(1) title "ours against the baseline", "" using 5:6:7 title "ours against the limit", 1 with lines lt -1 notitle
""".format(h=900, out=out, data=data)
        subprocess.run(["gnuplot"], input=script, text=True, check=True)


if __name__ == "__main__":
    main()
