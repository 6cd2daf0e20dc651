#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The module's coverage after `make coverage` ran the host suites and replayed
the fuzz corpora in the coverage build: merges the profiles those runs wrote,
and prints, for every source file of the module's folders, the lines and
branches reached, then every line that no run reached, with its text.

Usage: coverage-report.py BUILD_DIR SOURCE_DIR
"""

import os
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

MODULE_FOLDERS = ["entry", "capsule", "layout", "flashimage", "platform", "peilib", "support", "include"]


@dataclass
class FileCoverage:
    lines: dict = field(default_factory=dict)  # line -> count
    branches: dict = field(default_factory=dict)  # (line, block, branch) -> taken (None: never evaluated)


def instrumented_programs(build: Path):
    """Every program of the build that ran the module: the test program, the
    tool (run by the tool tests) and the fuzz harnesses."""
    candidates = [build / "tests" / "capsuleprep_tests", build / "tools" / "capsuleprep"]
    fuzz = build / "fuzz"
    if fuzz.is_dir():
        candidates += sorted(p for p in fuzz.iterdir() if p.is_file() and os.access(p, os.X_OK))
    return [p for p in candidates if p.is_file()]


def merge_profiles(build: Path) -> Path:
    raw = sorted((build / "profiles").glob("*.profraw"))
    if not raw:
        sys.exit("coverage: no profiles in %s: run the suites of the coverage build first" % (build / "profiles"))
    merged = build / "module.profdata"
    subprocess.run(["llvm-profdata", "merge", "-sparse", "-o", str(merged)] + [str(p) for p in raw], check=True)
    return merged


def export_lcov(build: Path, source: Path, profile: Path) -> str:
    programs = instrumented_programs(build)
    command = ["llvm-cov", "export", "-format=lcov", "-instr-profile=" + str(profile), str(programs[0])]
    for program in programs[1:]:
        command += ["-object", str(program)]
    command += [str(source / folder) for folder in MODULE_FOLDERS]
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def parse_lcov(text: str, source: Path):
    files = {}
    current = None
    for line in text.splitlines():
        if line.startswith("SF:"):
            path = Path(line[3:]).resolve()
            current = files.setdefault(path.relative_to(source.resolve()).as_posix(), FileCoverage())
        elif line.startswith("DA:") and current is not None:
            number, count = line[3:].split(",")[:2]
            # A line shared by several programs counts what all of them did.
            current.lines[int(number)] = current.lines.get(int(number), 0) + int(count)
        elif line.startswith("BRDA:") and current is not None:
            number, block, branch, taken = line[5:].split(",")
            key = (int(number), block, branch)
            count = 0 if taken == "-" else int(taken)
            current.branches[key] = current.branches.get(key, 0) + count
    return files


def ranges(numbers):
    """1 2 3 7 9 10 -> ["1-3", "7", "9-10"]."""
    out = []
    for n in sorted(numbers):
        if out and out[-1][1] == n - 1:
            out[-1][1] = n
        else:
            out.append([n, n])
    return ["%d" % a if a == b else "%d-%d" % (a, b) for a, b in out]


def percent(hit, total):
    return "%6.1f%%" % (100.0 * hit / total) if total else "      -"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    build, source = Path(sys.argv[1]), Path(sys.argv[2])
    files = parse_lcov(export_lcov(build, source, merge_profiles(build)), source)

    width = max(len(name) for name in files) if files else 10
    print("%-*s %13s %8s %13s %8s" % (width, "module file", "lines", "", "branches", ""))
    totals = [0, 0, 0, 0]
    for name in sorted(files):
        f = files[name]
        lines_hit = sum(1 for c in f.lines.values() if c > 0)
        branches_hit = sum(1 for c in f.branches.values() if c > 0)
        row = [lines_hit, len(f.lines), branches_hit, len(f.branches)]
        totals = [a + b for a, b in zip(totals, row)]
        print("%-*s %6d/%-6d %s %6d/%-6d %s" % (width, name, row[0], row[1], percent(row[0], row[1]), row[2], row[3],
                                                  percent(row[2], row[3])))
    print("%-*s %6d/%-6d %s %6d/%-6d %s" % (width, "total", totals[0], totals[1], percent(totals[0], totals[1]),
                                              totals[2], totals[3], percent(totals[2], totals[3])))

    print("\nLines no test or corpus reaches:")
    none = True
    for name in sorted(files):
        unreached = [n for n, c in files[name].lines.items() if c == 0]
        if not unreached:
            continue
        none = False
        text = (source / name).read_text().splitlines()
        print("%s: lines %s" % (name, ", ".join(ranges(unreached))))
        for n in sorted(unreached):
            print("  %5d  %s" % (n, text[n - 1].rstrip() if n <= len(text) else ""))
    if none:
        print("  none")

    print("\nBranches never taken, by line:")
    none = True
    for name in sorted(files):
        missed = sorted({line for (line, _, _), c in files[name].branches.items() if c == 0})
        if missed:
            none = False
            print("%s: %s" % (name, ", ".join(ranges(missed))))
    if none:
        print("  none")


if __name__ == "__main__":
    main()
