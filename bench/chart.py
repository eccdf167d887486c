#!/usr/bin/env python3
"""Draws the chart of a results file with gnuplot.

    chart.py RESULTS.json OUT.png

Each workload gets two bars: our speed relative to the baseline (libtirpc)
and relative to the limit, where 1 means as fast. For figures where lower is
better (costs per element, latency, memory) the ratio is inverted, so that a
longer bar is always better. Rows without a ratio are left out.
"""
import json
import os
import subprocess
import sys
import tempfile


def speed(row, key):
    v = row.get(key)
    if v is None or v <= 0:
        return None
    return 1.0 / v if row.get("better") == "lower" else v


def main():
    results, out = sys.argv[1], sys.argv[2]
    rows = [r for r in json.load(open(results)) if speed(r, "ours_vs_baseline") or speed(r, "ours_vs_limit")]
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data.tsv")
        with open(data, "w") as f:
            for r in rows:
                b, l = speed(r, "ours_vs_baseline"), speed(r, "ours_vs_limit")
                name = r["workload"].replace('"', "'")
                f.write('"%s"\t%s\t%s\n' % (name, "%.4f" % b if b else "NaN", "%.4f" % l if l else "NaN"))
        height = max(600, 22 * len(rows) + 120)
        script = """
set terminal pngcairo size 1400,{h} font "sans,9" noenhanced
set output "{out}"
set title "Tolvar: speed relative to libtirpc and to the plain-socket/plain-loop limit (1 = as fast; longer is better)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set datafile separator "\\t"
set datafile missing "NaN"
set logscale y 2
set yrange [0.05:32]
set grid ytics
set xtics rotate by 60 right font "sans,7"
set bmargin 28
set key top left
plot "{data}" using 2:xtic(1) title "ours / libtirpc", "" using 3 title "ours / limit", 1 with lines lt -1 notitle
""".format(h=900, out=out, data=data)
        subprocess.run(["gnuplot"], input=script, text=True, check=True)


if __name__ == "__main__":
    main()
