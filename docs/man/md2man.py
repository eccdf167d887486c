#!/usr/bin/env python3
"""Writes a manual page (roff, the man macros) from its Markdown source.

    md2man.py SOURCE.md OUTPUT VERSION

The source is plain Markdown of a small kind: a first line
"% NAME(SECTION)", "# SECTION" and "## Subsection" headings, paragraphs,
"- " lists, fenced code blocks, and definition lists (a term line, then its
text on lines that begin with ":   ", continued on lines indented by four
spaces). Inline: `code` and **bold** in bold, *text* in italics.
"""
import re
import sys


def escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def inline(text):
    out = []
    # code first: what is inside it is taken as it stands
    for i, part in enumerate(re.split(r"`([^`]*)`", text)):
        if i % 2:
            out.append("\\fB" + escape(part) + "\\fR")
            continue
        part = escape(part)
        part = re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", part)
        part = re.sub(r"\*([^*]+)\*", r"\\fI\1\\fR", part)
        out.append(part)
    return "".join(out)


def convert(lines, version):
    m = re.match(r"^% ([A-Za-z0-9_.-]+)\((\d)\)\s*$", lines[0]) if lines else None
    if not m:
        raise SystemExit("md2man: the first line must be '% NAME(SECTION)'")
    out = ['.TH "%s" "%s" "" "Tolvar %s" "Tolvar"' % (m.group(1).upper(), m.group(2), version)]
    i, in_code, need_paragraph = 1, False, False
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith("```"):
            in_code = not in_code
            out.extend([".PP", ".RS 4", ".nf"] if in_code else [".fi", ".RE"])
            continue
        if in_code:
            out.append(escape(line) if line else "")
            continue
        if not line.strip():
            need_paragraph = True
            continue
        heading = re.match(r"^(#{1,2}) (.*)$", line)
        if heading:
            out.append((".SH " if heading.group(1) == "#" else ".SS ") + '"' + heading.group(2).upper() + '"')
            need_paragraph = False
            continue
        if i < len(lines) and lines[i].startswith(":   "):
            out.extend([".TP", inline(line)])
            text = [lines[i][4:]]
            i += 1
            while i < len(lines) and lines[i].startswith("    "):
                text.append(lines[i][4:])
                i += 1
            out.append(inline(" ".join(text)))
            need_paragraph = False
            continue
        if line.startswith("- "):
            out.extend([".IP \\(bu 2", inline(line[2:])])
            need_paragraph = False
            continue
        if need_paragraph:
            out.append(".PP")
            need_paragraph = False
        out.append(inline(line.strip()))
    if in_code:
        raise SystemExit("md2man: a code block is not closed")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 4:
        raise SystemExit("usage: md2man.py SOURCE.md OUTPUT VERSION")
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.read().splitlines()
    page = convert(lines, sys.argv[3])
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
