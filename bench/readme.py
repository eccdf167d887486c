#!/usr/bin/env python3
"""Puts the latest table into README.md's Performance section.

    readme.py README.md TABLE.md NPROC "CPU MODEL"

Only the text between the section's markers is replaced; the section is
appended when the file has none yet.
"""
import datetime
import sys

BEGIN = "<!-- bench:begin -->"
END = "<!-- bench:end -->"


def main():
    readme, table, nproc, cpu = sys.argv[1:5]
    body = open(table).read().rstrip("\n")
    block = "%s\nLast run %s on %s processors (%s), all over loopback.\n\n%s\n\n![chart](bench/results/latest.png)\n%s" % (
        BEGIN, datetime.date.today().isoformat(), nproc, cpu, body, END)
    text = open(readme).read()
    if BEGIN in text and END in text:
        head, rest = text.split(BEGIN, 1)
        text = head + block + rest.split(END, 1)[1]
    else:
        text = text.rstrip("\n") + "\n\n## Performance\n\n" + block + "\n"
    open(readme, "w").write(text)


if __name__ == "__main__":
    main()
