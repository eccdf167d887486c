#!/usr/bin/env python3
"""A program's manual page and its --help name the same options.

    check_man.py PROGRAM PAGE.md [GROFF]

Runs PROGRAM --help (which must exit 0 and print on the standard output)
and compares the options it names with those the OPTIONS section of the
page's Markdown source names, both ways, so that neither can gain or lose
one without the other. With GROFF, also renders the page written from the
source and fails on any warning.
"""
import os
import re
import subprocess
import sys
import tempfile

OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][A-Za-z0-9-]*")


def options_section(markdown):
    match = re.search(r"^# OPTIONS\n(.*?)(?=^# )", markdown, re.S | re.M)
    if not match:
        raise SystemExit("no OPTIONS section")
    return match.group(1)


def main():
    program, page = sys.argv[1], sys.argv[2]
    helped = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60)
    if helped.returncode != 0 or not helped.stdout:
        print(f"FAIL: {program} --help: status {helped.returncode}, nothing on the standard output")
        return 1
    with open(page, encoding="utf-8") as f:
        markdown = f.read()
    in_help = set(OPTION.findall(helped.stdout))
    in_page = set(OPTION.findall(options_section(markdown)))
    failed = 0
    for option in sorted(in_help - in_page):
        print(f"FAIL: {option} is in --help but not in the OPTIONS of {os.path.basename(page)}")
        failed = 1
    for option in sorted(in_page - in_help):
        print(f"FAIL: {option} is in the OPTIONS of {os.path.basename(page)} but not in --help")
        failed = 1
    if len(sys.argv) > 3:
        converter = os.path.join(os.path.dirname(page), "md2man.py")
        with tempfile.TemporaryDirectory() as work:
            roff = os.path.join(work, "page")
            subprocess.run([sys.executable, converter, page, roff, "0"], check=True)
            rendered = subprocess.run([sys.argv[3], "-man", "-Tutf8", "-ww", "-z", roff], capture_output=True,
                                      text=True, timeout=60)
            if rendered.returncode != 0 or rendered.stderr:
                print(f"FAIL: groff on the page of {os.path.basename(page)}: {rendered.stderr}")
                failed = 1
    if not failed:
        print(f"{os.path.basename(page)}: the same {len(in_help)} options as --help")
    return failed


if __name__ == "__main__":
    sys.exit(main())
