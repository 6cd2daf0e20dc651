#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""clang-tidy over the module and the host side, each source file once, with
the checks of the source tree's .clang-tidy: the module's files as the IA-32
build compiles them (freestanding, 32-bit), the host side's (host/, tools/,
imagebuilder/, target/) as the host build does. Files run in parallel; every
finding is printed once (a header's, once for all the files that include it)
and any finding fails the run.

Usage: tidy.py --ia32 BUILD --host BUILD --source DIR --work DIR [--jobs N] [FILE...]
(FILEs: only those of the checked files.)
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

# The host build's files that are checked: the module's own are checked from
# the IA-32 build instead. tests/, bench/ and fuzz/ are left out: they run
# under the sanitizers and the fuzzers already, and GoogleTest's and
# libFuzzer's macros would take most of the stage's time for little.
HOST_FOLDERS = ("host", "tools", "imagebuilder", "target")
# Headers whose findings count: the project's own, never a library's; the
# module's under the module's build, the host side's under the host build's,
# so that each header too is checked as its own side compiles it.
MODULE_HEADERS = ("include", "entry", "capsule", "layout", "flashimage", "platform", "peilib", "support", "arch",
                  "target/peims")
HOST_HEADERS = HOST_FOLDERS

FINDING = re.compile(r"^(?P<where>[^\s:][^:]*:\d+:\d+): (?:warning|error): (?P<what>.*)$")


def clang_tidy():
    for name in ("clang-tidy", "clang-tidy-14", "clang-tidy-15", "clang-tidy-16"):
        found = shutil.which(name)
        if found:
            return found
    sys.exit("tidy: no clang-tidy on PATH (make deps installs it)")


def entries(build: Path):
    database = build / "compile_commands.json"
    if not database.is_file():
        sys.exit(f"tidy: no {database}: configure that build first")
    with database.open() as stream:
        return json.load(stream)


def checked_commands(ia32: Path, host: Path, source: Path):
    """The compile command of every checked file, one per file: the IA-32
    build's for the module, the host build's for HOST_FOLDERS."""
    chosen = {}
    for entry in entries(ia32):
        chosen.setdefault(os.path.realpath(entry["file"]), (entry, MODULE_HEADERS))
    for entry in entries(host):
        path = os.path.realpath(entry["file"])
        relative = os.path.relpath(path, source)
        if relative.split(os.sep)[0] in HOST_FOLDERS:
            chosen.setdefault(path, (entry, HOST_HEADERS))
    return chosen


def header_filter(source: Path, folders):
    names = "|".join(re.escape(folder) for folder in folders)
    return "^" + re.escape(str(source)) + "/(" + names + ")/"


def run_one(tidy, work: Path, headers, path):
    result = subprocess.run([tidy, "-p", str(work), "--quiet", "--header-filter", headers, path],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return path, result.returncode, result.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ia32", type=Path, required=True)
    parser.add_argument("--host", type=Path, required=True)
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("files", nargs="*", type=Path)
    args = parser.parse_args()
    source = Path(os.path.realpath(args.source))
    commands = checked_commands(args.ia32, args.host, source)

    # One database of the chosen commands, which clang-tidy reads with -p.
    args.work.mkdir(parents=True, exist_ok=True)
    with (args.work / "compile_commands.json").open("w") as stream:
        json.dump([entry for entry, _ in commands.values()], stream, indent=1)

    if args.files:
        wanted = {os.path.realpath(path) for path in args.files}
        commands = {path: entry for path, entry in commands.items() if path in wanted}
    tidy = clang_tidy()
    started = time.monotonic()
    findings = {}
    failed = []
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        runs = pool.map(lambda p: run_one(tidy, args.work, header_filter(source, commands[p][1]), p), sorted(commands))
        for path, status, output in runs:
            lines = output.splitlines()
            for index, line in enumerate(lines):
                match = FINDING.match(line)
                if match:
                    # The finding with the source line and caret clang-tidy shows under it.
                    findings.setdefault(line, "\n".join(lines[index:index + 3]))
            if status != 0 and not any(FINDING.match(line) for line in lines):
                failed.append((path, output.strip()))
    for text in findings.values():
        print(text)
    for path, output in failed:
        print(f"tidy: clang-tidy failed on {path}:\n{output}")
    seconds = time.monotonic() - started
    print(f"tidy: {len(commands)} files, {len(findings)} findings, {seconds:.0f} s on {args.jobs} jobs")
    return 1 if findings or failed else 0


if __name__ == "__main__":
    sys.exit(main())
