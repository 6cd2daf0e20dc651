#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The fuzz-engine stage of make test: .clusterfuzzlite/build.sh run as a
fuzzing engine runs it, without the engine's container.

For each width (x86_64, i386) the engine's environment is set by hand: clang,
the engine's compiler flags for AddressSanitizer and, in the same build, for
UndefinedBehaviorSanitizer (what the engine builds as two jobs, and more than
either: every check of -fsanitize=undefined, none recoverable but the
unsigned overflows the engine only counts as coverage), coverage by
-fsanitize=fuzzer-no-link, LIB_FUZZING_ENGINE=-fsanitize=fuzzer, and a fresh
$OUT. Then $OUT is checked: every harness (every fuzz/NAME.cpp) there, its
NAME_seed_corpus.zip holding exactly the files of fuzz/corpus/NAME, its
NAME.options naming flags that libFuzzer knows and a dictionary in $OUT, and
the harness built with the sanitizers and the coverage the flags asked for.
Each harness then runs from $OUT as the engine runs it, with the flags of
its options file: every seed of its archive replayed, then a short run from
them (a fixed seed and number of inputs, cut short by a time limit on a slow
machine), which must read the dictionary. Each failure is one line naming
the width and the harness or file, and exit status 1.
"""

import argparse
import configparser
import os
import re
import shutil
import subprocess
import sys
import zipfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ARCHITECTURES = ("x86_64", "i386")

# The engine's base flags, its AddressSanitizer and its UndefinedBehavior-
# Sanitizer flags, and its coverage flags.
ENGINE_CFLAGS = "-O1 -fno-omit-frame-pointer -gline-tables-only -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION"
ADDRESS_FLAGS = "-fsanitize=address -fsanitize-address-use-after-scope"
UNDEFINED_CHECKS = ("array-bounds,bool,builtin,enum,float-divide-by-zero,function,integer-divide-by-zero,null,"
                    "object-size,return,returns-nonnull-attribute,shift,signed-integer-overflow,unreachable,"
                    "vla-bound,vptr")
UNDEFINED_FLAGS = (f"-fsanitize={UNDEFINED_CHECKS},unsigned-integer-overflow -fno-sanitize-recover={UNDEFINED_CHECKS}"
                   " -fsanitize=undefined -fno-sanitize-recover=undefined")
COVERAGE_FLAGS = "-fsanitize=fuzzer-no-link"

# What the engine's runner sets: unsigned overflows are coverage, not faults.
RUN_ENVIRONMENT = {
    "UBSAN_OPTIONS": "print_stacktrace=1:silence_unsigned_overflow=1",
}


class StageFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise StageFailure(message)


def harness_names(source):
    return sorted(p.stem for p in (source / "fuzz").glob("*.cpp"))


def engine_environment(source, work, out, architecture, jobs):
    flags = f"{ENGINE_CFLAGS} {ADDRESS_FLAGS} {UNDEFINED_FLAGS} {COVERAGE_FLAGS}"
    if architecture == "i386":
        flags = f"-m32 {flags}"
    environment = dict(os.environ)
    for variable in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "LDFLAGS"):
        environment.pop(variable, None)
    environment.update({
        "CC": "clang", "CXX": "clang++", "CFLAGS": flags, "CXXFLAGS": flags,
        "LIB_FUZZING_ENGINE": "-fsanitize=fuzzer", "SANITIZER": "address", "FUZZING_ENGINE": "libfuzzer",
        "FUZZING_LANGUAGE": "c++", "ARCHITECTURE": architecture,
        "SRC": str(source.parent), "WORK": str(work), "OUT": str(out), "JOBS": str(jobs),
    })
    return environment


def build(source, work, out, architecture, jobs, log):
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    work.mkdir(parents=True, exist_ok=True)
    environment = engine_environment(source, work, out, architecture, jobs)
    with open(log, "w") as output:
        result = subprocess.run(["bash", "-eu", str(source / ".clusterfuzzlite" / "build.sh")], cwd=source,
                                env=environment, stdout=output, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        lines = log.read_text(errors="replace").strip().splitlines()
        print("\n".join(lines[-30:]), file=sys.stderr)
        raise StageFailure(f"build.sh failed with status {result.returncode}; its output is in {log}")


def libfuzzer_flags(program):
    result = subprocess.run([str(program), "-help=1"], capture_output=True, text=True)
    return set(re.findall(r"^\s*(\w+)\s+\d*\s", result.stderr, re.MULTILINE))


def options_of(out, name, known_flags):
    path = out / f"{name}.options"
    check(path.is_file(), f"{name}: no {path.name} in $OUT")
    parser = configparser.ConfigParser()
    try:
        parser.read(path)
    except configparser.Error as error:
        raise StageFailure(f"{name}: {path.name} does not parse: {error}".splitlines()[0])
    check(parser.has_section("libfuzzer"), f"{name}: {path.name} has no [libfuzzer] section")
    flags = dict(parser.items("libfuzzer"))
    for flag in flags:
        check(flag in known_flags, f"{name}: {path.name} names {flag}, which libFuzzer does not know")
    if "dict" in flags:
        check((out / flags["dict"]).is_file(), f"{name}: {path.name} names the dictionary {flags['dict']}, not in $OUT")
    return flags


def unpack_seeds(source, out, name, seeds):
    archive = out / f"{name}_seed_corpus.zip"
    check(archive.is_file(), f"{name}: no {archive.name} in $OUT")
    corpus = source / "fuzz" / "corpus" / name
    committed = {str(p.relative_to(corpus)): p.read_bytes() for p in corpus.rglob("*") if p.is_file()}
    try:
        with zipfile.ZipFile(archive) as packed:
            held = {i.filename: packed.read(i) for i in packed.infolist() if not i.is_dir()}
    except (zipfile.BadZipFile, OSError) as error:
        raise StageFailure(f"{name}: {archive.name} is not a zip archive: {error}")
    check(held, f"{name}: {archive.name} is empty")
    missing = sorted(set(committed) - set(held))
    check(not missing, f"{name}: {archive.name} lacks the seed {missing[0] if missing else ''}")
    extra = sorted(set(held) - set(committed))
    check(not extra, f"{name}: {archive.name} holds {extra[0] if extra else ''}, which is not in fuzz/corpus/{name}")
    changed = sorted(f for f in held if held[f] != committed[f])
    check(not changed, f"{name}: {archive.name} holds another {changed[0] if changed else ''} than fuzz/corpus/{name}")
    shutil.rmtree(seeds, ignore_errors=True)
    seeds.mkdir(parents=True)
    for index, contents in enumerate(held.values()):
        (seeds / f"seed-{index:04d}").write_bytes(contents)
    return len(held)


def run_harness(program, arguments, name, what, log):
    environment = dict(os.environ)
    environment.update(RUN_ENVIRONMENT)
    result = subprocess.run([str(program)] + arguments, capture_output=True, text=True, errors="replace",
                            env=environment, cwd=program.parent)
    log.write_text(result.stdout + result.stderr)
    check(result.returncode == 0, f"{name}: {what} failed with status {result.returncode}; its output is in {log}")
    check("unrecognized flag" not in result.stderr, f"{name}: {what} was given a flag libFuzzer does not know; see {log}")
    return result.stderr


def check_instrumented(program, name):
    symbols = subprocess.run(["nm", str(program)], capture_output=True, text=True).stdout
    for marker, what in (("__asan_init", "AddressSanitizer"), ("__ubsan_handle_", "UndefinedBehaviorSanitizer"),
                         ("__sanitizer_cov_", "the fuzzer's coverage")):
        check(marker in symbols, f"{name}: built without {what}: the engine's flags did not reach its build")


def check_harness(source, work, out, name, runs, seconds):
    program = out / name
    check(program.is_file() and os.access(program, os.X_OK), f"{name}: no harness {name} in $OUT")
    check_instrumented(program, name)
    options = options_of(out, name, libfuzzer_flags(program))
    flags = [f"-{flag}={value}" for flag, value in options.items()]
    seeds = work / "seeds" / name
    count = unpack_seeds(source, out, name, seeds)

    replay = run_harness(program, flags + ["-runs=0", str(seeds)], name, "the seed replay", work / f"{name}-replay.log")
    coverage = re.search(r"INITED cov: (\d+)", replay)
    check(coverage is not None and int(coverage.group(1)) > 0, f"{name}: the seed replay reached no instrumented edge")
    read = re.search(r"seed corpus: files: (\d+)", replay)
    check(read is None or int(read.group(1)) == count,
          f"{name}: the seed replay read {read.group(1) if read else 0} of the archive's {count} seeds")

    found = work / "found" / name
    shutil.rmtree(found, ignore_errors=True)
    found.mkdir(parents=True)
    fuzzing = run_harness(program, flags + ["-seed=1", f"-runs={runs}", f"-max_total_time={seconds}",
                                            f"-artifact_prefix={work}/crash-{name}-", str(found), str(seeds)],
                          name, "the short run", work / f"{name}-run.log")
    if "dict" in options:
        entries = re.search(r"Dictionary: (\d+) entries", fuzzing)
        check(entries is not None and int(entries.group(1)) > 0,
              f"{name}: the short run read no entry of the dictionary {options['dict']}")
    return name


def stage(source, work_root, architecture, jobs, runs, seconds):
    work = (work_root / architecture).resolve()
    out = work / "out"
    engine_work = work / "work"
    check_work = work / "check"
    build(source, engine_work, out, architecture, jobs, work / "build.log")
    names = harness_names(source)
    check(names, "no harness in fuzz/")
    for path in out.iterdir():
        if path.is_file() and os.access(path, os.X_OK):
            check(path.name in names, f"{path.name}: in $OUT, but no fuzz/{path.name}.cpp")
    shutil.rmtree(check_work, ignore_errors=True)
    check_work.mkdir(parents=True)
    with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        results = [pool.submit(check_harness, source, check_work, out, name, runs, seconds) for name in names]
        for result in results:
            print(f"fuzz-engine {architecture}: {result.result()} ok")
    return len(names)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", type=Path, default=Path("."))
    parser.add_argument("--work", type=Path, default=Path("build/fuzz-engine"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--runs", type=int, default=20000, help="inputs each short run tries")
    parser.add_argument("--seconds", type=int, default=4, help="longest time of each short run")
    parser.add_argument("--architecture", action="append", choices=ARCHITECTURES)
    arguments = parser.parse_args()
    source = arguments.source.resolve()
    passed = 0
    for architecture in arguments.architecture or ARCHITECTURES:
        try:
            passed += stage(source, arguments.work, architecture, arguments.jobs, arguments.runs, arguments.seconds)
        except StageFailure as failure:
            print(f"fuzz-engine {architecture}: {failure}", file=sys.stderr)
            return 1
    print(f"fuzz-engine: {passed} passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
