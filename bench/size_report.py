#!/usr/bin/env python3
"""Size of the stripped target programs and what they are made of.

    size_report.py [--top N] [--budget PROGRAM=BYTES ...] PROGRAM=MAPFILE=STRIPPED ...

For each program: the stripped file's size, then its largest contributors
by archive and by object file, read from the linker's map file (bytes of
allocated sections that take room in the file: code, read-only and
initialised data). Objects of the C++ library's stream and locale
machinery are listed apart, since the programs should pull in none.
At the end, one line per program: its size, and against its budget where
one is given (a budget is a report, not a failure: the exit status stays 0).
"""
import os
import re
import sys
from collections import defaultdict

# Input sections that take room in the file; .bss and friends take none.
KEEP = re.compile(r"^\.(text|rodata|data|sdata|lit[48]|got|eh_frame|gcc_except_table|init_array|"
                  r"fini_array|ctors|dtors|rel|MIPS)")
NOBITS = re.compile(r"^\.(bss|sbss|tbss|scommon|COMMON)")
ENTRY = re.compile(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*)$")
# libstdc++ objects that mean streams or locales came along.
STREAMS = re.compile(r"(ios_init|ios\.o|iostream|locale|istream|ostream|sstream|fstream|"
                     r"streambuf|codecvt|ctype)")


def parse_map(path):
    by_archive = defaultdict(int)
    by_object = defaultdict(int)
    in_map = False
    pending = None  # a section name whose numbers follow on the next line
    with open(path, errors="replace") as f:
        for line in f:
            if not in_map:
                in_map = line.startswith("Linker script and memory map")
                continue
            if line.startswith(" .") or line.startswith(" *("):
                parts = line.split()
                name = parts[0]
                if len(parts) == 1:
                    pending = name
                    continue
                rest = "   " + " ".join(parts[1:])
            elif pending and ENTRY.match(line):
                name, rest = pending, line
            else:
                pending = None
                continue
            pending = None
            m = ENTRY.match(rest)
            if not m or NOBITS.match(name) or not KEEP.match(name):
                continue
            size = int(m.group(2), 16)
            origin = m.group(3).strip()
            if size == 0 or origin.startswith("*"):
                continue
            am = re.match(r"(.*)\((.*)\)$", origin)
            if am:
                archive, obj = os.path.basename(am.group(1)), am.group(2)
            else:
                archive, obj = "(objects)", os.path.basename(origin)
            by_archive[archive] += size
            by_object[archive + "(" + obj + ")"] += size
    return by_archive, by_object


def main(argv):
    top = 12
    budgets = {}
    while len(argv) > 1 and argv[0] in ("--top", "--budget"):
        if argv[0] == "--top":
            top = int(argv[1])
        else:
            prog, _, limit = argv[1].partition("=")
            budgets[prog] = int(limit)
        argv = argv[2:]
    status = 0
    sizes = []
    for entry in argv:
        prog, mapfile, stripped = entry.split("=")
        size = os.path.getsize(stripped)
        sizes.append((prog, size))
        print(f"{prog}: {size:,} bytes stripped")
        by_archive, by_object = parse_map(mapfile)
        total = sum(by_archive.values()) or 1
        print(f"  {'archive':<28}{'bytes':>12}{'share':>8}")
        for name, n in sorted(by_archive.items(), key=lambda kv: -kv[1])[:top]:
            print(f"  {name:<28}{n:>12,}{100.0 * n / total:>7.1f}%")
        print(f"  {'object':<52}{'bytes':>12}")
        for name, n in sorted(by_object.items(), key=lambda kv: -kv[1])[:top]:
            print(f"  {name[:52]:<52}{n:>12,}")
        streams = sorted((o, n) for o, n in by_object.items()
                         if o.startswith(("libstdc++", "libsupc++")) and STREAMS.search(o))
        if streams:
            print("  stream and locale objects of the C++ library:")
            for name, n in streams:
                print(f"    {name:<50}{n:>12,}")
        else:
            print("  no stream or locale objects of the C++ library")
        print()
    print(f"{'program':<24}{'bytes':>12}{'budget':>12}")
    for prog, size in sizes:
        limit = budgets.get(prog)
        verdict = ""
        if limit:
            verdict = f"{limit:>12,}  {'within' if size <= limit else 'OVER by ' + format(size - limit, ',')}"
        print(f"{prog:<24}{size:>12,}{verdict}")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
