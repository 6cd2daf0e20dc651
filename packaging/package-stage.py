#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The package stage of make test: the Debian package taken as a user takes it.

It unpacks capsuleprep_VERSION_amd64.deb into a scratch root (dpkg-deb -x)
and checks there: the files a release holds, one version in the package,
`--version`, the INF's VERSION_STRING and the changelog; the installed tool
running `--version`, a boot of the built-in sample and a check of the sample
it writes; the licence: the machine-readable copyright file naming
BSD-2-Clause-Patent for the project's files with the text of LICENSE, and
the INF's and the PEIM README's licence lines; the manual page rendering without a warning and naming every
command and option of the tool's help; lintian with no error or warning.
Then `make install` into a DESTDIR under another PREFIX installs the same
files, the program stripped. Each failure is one line and exit status 1.
"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

PEIM_FILES = ("CapsulePrep.efi", "CapsulePrep.ffs", "CapsulePrep.inf", "CapsulePrep.depex", "README")
LICENCE = "BSD-2-Clause-Patent"
SPDX_LINE = f"SPDX-License-Identifier: {LICENCE}"
COPYRIGHT_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


class StageFailure(Exception):
    pass


def run(arguments, cwd=None, env=None, expect=0):
    result = subprocess.run([str(a) for a in arguments], capture_output=True, text=True, cwd=cwd, env=env)
    if expect is not None and result.returncode != expect:
        detail = (result.stderr.strip() or result.stdout.strip()).splitlines()
        raise StageFailure(f"{' '.join(map(str, arguments))} exited with {result.returncode}"
                           + (f": {detail[-1]}" if detail else ""))
    return result


def check(condition, message):
    if not condition:
        raise StageFailure(message)


def the_package(packages):
    found = sorted(packages.glob("capsuleprep_*_amd64.deb"))
    check(len(found) == 1, f"expected one capsuleprep_VERSION_amd64.deb in {packages}, found {len(found)}")
    return found[0]


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())


def is_stripped(program):
    sections = run(["readelf", "-S", "-W", program]).stdout
    return not re.search(r"\.debug_|\.symtab", sections)


def release_contents(root, build):
    """The files a release holds, under an installed prefix."""
    check((root / "bin/capsuleprep").is_file(), "no bin/capsuleprep")
    check(is_stripped(root / "bin/capsuleprep"), "bin/capsuleprep is not stripped")
    peim = root / "share/capsuleprep/peim"
    for name in PEIM_FILES:
        check((peim / name).is_file(), f"no share/capsuleprep/peim/{name}")
    for name in ("share/man/man1/capsuleprep.1.gz", "share/doc/capsuleprep/copyright",
                 "share/doc/capsuleprep/changelog.gz", "share/doc/capsuleprep/tool-guide.md",
                 "share/doc/capsuleprep/integrators-guide.md"):
        check((root / name).is_file(), f"no {name}")
    ovmf = build / "target/ovmf"
    if ovmf.is_dir():
        check(files_under(ovmf) == files_under(root / "share/capsuleprep/ovmf"),
              "share/capsuleprep/ovmf does not hold the build's target/ovmf files")
        check((root / "share/doc/capsuleprep/copyright.ovmf-ia32").is_file(),
              "the target firmware image is shipped without the notices of the OVMF build it is made from")


def one_version(deb, root):
    """The package's version, also the tool's, the INF's and the changelog's."""
    version = run(["dpkg-deb", "-f", deb, "Version"]).stdout.strip()
    check(deb.name == f"capsuleprep_{version}_amd64.deb", f"{deb.name} is not named for version {version}")
    tool = run([root / "usr/bin/capsuleprep", "--version"]).stdout.strip()
    check(tool == f"capsuleprep {version}", f"--version says '{tool}', the package {version}")
    inf = (root / "usr/share/capsuleprep/peim/CapsulePrep.inf").read_text()
    match = re.search(r"^\s*VERSION_STRING\s*=\s*(\S+)", inf, re.M)
    check(match and match.group(1) == version, f"the INF's VERSION_STRING is not {version}")
    with gzip.open(root / "usr/share/doc/capsuleprep/changelog.gz", "rt") as changelog:
        top = changelog.readline()
    check(top.startswith(f"capsuleprep ({version})"), f"the changelog's latest entry is not {version}: {top.strip()}")
    return version


def copyright_paragraphs(text):
    """The paragraphs of a machine-readable copyright file, each {field: value},
    a value's continuation lines joined with newlines (" ." an empty line)."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", text.strip("\n")):
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and name is not None:
                fields[name] += "\n" + ("" if line.strip() == "." else line[1:])
            else:
                name, colon, value = line.partition(":")
                check(colon and name and name not in fields, f"the copyright file: not a field: {line}")
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def licence_terms(source):
    """LICENSE's terms: its text from the first condition on."""
    text = (source / "LICENSE").read_text()
    return text[text.index("Redistribution"):].strip()


def licence(root, source):
    """The project's files under BSD-2-Clause-Patent, as the copyright file,
    the INF and the PEIM's README each say it, the copyright file with the
    text of LICENSE, and every licence it names given in full."""
    header, *paragraphs = copyright_paragraphs((root / "usr/share/doc/capsuleprep/copyright").read_text())
    check(header.get("Format") == COPYRIGHT_FORMAT, "the copyright file is not in the machine-readable format")
    files = [p for p in paragraphs if "Files" in p]
    check(files and files[0]["Files"] == "*", "the copyright file's first Files paragraph is not Files: *")
    check(files[0].get("License") == LICENCE, f"the copyright file's Files: * is not under {LICENCE}")
    texts = {}
    for paragraph in paragraphs:
        name, _, text = paragraph.get("License", "").partition("\n")
        if text:
            texts[name] = text
    for paragraph in files:
        name = paragraph.get("License", "")
        check("Copyright" in paragraph, f"the copyright file's Files: {paragraph['Files']} names no copyright")
        check(name in texts, f"the copyright file names the licence '{name}' without its text")
    given = " ".join(texts.get(LICENCE, "").split())
    check(given == " ".join(licence_terms(source).split()),
          f"the copyright file's {LICENCE} text is not LICENSE's")
    peim = root / "usr/share/capsuleprep/peim"
    inf = (peim / "CapsulePrep.inf").read_text()
    header = inf[:inf.find("\n##\n")] if inf.startswith("## @file\n") else ""
    check(f"#  {SPDX_LINE}\n" in header, f"the INF's ## @file header has no '{SPDX_LINE}'")
    readme = (peim / "README").read_text()
    check(readme.startswith(SPDX_LINE + "\n"), f"the PEIM's README does not start with '{SPDX_LINE}'")
    check(f"Licence: {LICENCE}," in readme, "the PEIM's README has no licence paragraph")


def installed_tool_runs(root, work):
    """The installed tool, run from elsewhere: a boot of the built-in sample,
    and a check of the sample it writes, each as a user runs it."""
    tool = root / "usr/bin/capsuleprep"
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "HOME": str(work)}
    boot = run([tool, "boot"], cwd=work, env=env)
    check("BOOT_ON_FLASH_UPDATE" in boot.stdout, "the installed tool's boot of the sample shows no flash-update boot")
    run([tool, "sample", "-o", work / "sample.bin"], cwd=work, env=env)
    run([tool, "check", work / "sample.bin"], cwd=work, env=env)
    if "--target" in run([tool, "boot", "--help"], env=env).stdout:
        # The boot on OVMF finds its firmware files in the installed share/.
        run([tool, "boot", "--target", "ovmf"], cwd=work, env=env)


def help_words(tool):
    """Every command and every option that the tool's help lists."""
    top = run([tool, "--help"]).stdout
    commands = re.findall(r"^  (\w+)\s", top.split("Subcommands:")[1], re.M)
    words = set(commands)
    for command in [None] + commands:
        text = run([tool, "--help"] if command is None else [tool, command, "--help"]).stdout
        for line in text.splitlines():
            if line.startswith("  ") and line.lstrip().startswith("-"):
                words.update(re.findall(r"(?<![\w-])--?[A-Za-z][\w-]*", line.split("  ")[1]))
    return commands, words


def manual_page(root):
    """The page renders as lintian renders it, with no warning, and names
    every command and option that the installed tool's help lists."""
    page = root / "usr/share/man/man1/capsuleprep.1.gz"
    env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
    warnings = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page], env=env).stderr.strip()
    check(not warnings, f"man warns of the page: {warnings.splitlines()[0] if warnings else ''}")
    with gzip.open(page, "rt") as source:
        text = subprocess.run(["groff", "-man", "-rLL=300n", "-Tascii", "-P-cbou"], input=source.read(),
                              capture_output=True, text=True, check=True).stdout
    text = re.sub(r"-\n\s*", "-", text)  # an option broken at its hyphen
    commands, words = help_words(root / "usr/bin/capsuleprep")
    for command in commands:
        check(f"capsuleprep {command}" in text, f"the manual page has no section for {command}")
    missing = sorted(w for w in words if not re.search(rf"(?<![\w-]){re.escape(w)}(?![\w-])", text))
    check(not missing, f"the manual page leaves out options of the help: {' '.join(missing)}")
    check("EXIT STATUS" in text, "the manual page has no EXIT STATUS")


def lintian(deb):
    result = run(["lintian", "--fail-on", "error,warning", "--display-info", "--pedantic", deb],
                 expect=None)
    report = result.stdout.strip()
    print(f"lintian {deb.name}:", report if report else "nothing to say")
    check(result.returncode == 0, f"lintian finds errors or warnings in {deb.name}")


def make_install_matches(source, work, package_root, jobs):
    """make install under another PREFIX, into a DESTDIR: the package's files."""
    destdir = work / "destdir"
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    run(["make", "-C", source, "--no-print-directory", "install", f"JOBS={jobs}", "PREFIX=/opt/capsuleprep",
         f"DESTDIR={destdir}"], env=env)
    prefix = destdir / "opt/capsuleprep"
    check(files_under(prefix) == files_under(package_root / "usr"),
          "make install does not install the files the package holds")
    return prefix


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--packages", type=Path, required=True, help="where make package put the package")
    parser.add_argument("--build", type=Path, required=True, help="the host build tree")
    parser.add_argument("--source", type=Path, required=True, help="the source tree (its Makefile)")
    parser.add_argument("--work", type=Path, required=True, help="a scratch directory, emptied first")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="build jobs of make install")
    args = parser.parse_args()
    for name in ("packages", "build", "source", "work"):
        setattr(args, name, getattr(args, name).resolve())
    try:
        shutil.rmtree(args.work, ignore_errors=True)
        args.work.mkdir(parents=True)
        deb = the_package(args.packages)
        root = args.work / "root"
        run(["dpkg-deb", "-x", deb, root])
        release_contents(root / "usr", args.build)
        version = one_version(deb, root)
        installed_tool_runs(root, args.work)
        licence(root, args.source)
        manual_page(root)
        lintian(deb)
        prefix = make_install_matches(args.source, args.work, root, args.jobs)
        release_contents(prefix, args.build)
    except StageFailure as failure:
        print(f"package stage: {failure}", file=sys.stderr)
        return 1
    contents = run(["dpkg-deb", "-c", deb]).stdout
    print(f"package stage: {deb.name} ({deb.stat().st_size} bytes, version {version}) installs, runs "
          f"and passes lintian:\n{contents}", end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
