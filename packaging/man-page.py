#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Writes the manual page capsuleprep(1) from the tool's own help.

help2man formats the top-level help (NAME, SYNOPSIS, DESCRIPTION, OPTIONS)
and, with --help-option "COMMAND --help", every command's help; this script
puts those together as one page: a COMMANDS section with each command's
usage, description, options and notes, the option groups that several
commands share (the platform options) once in a section of their own, and
the exit statuses from the top-level help's "Exit status:" note. The list of
commands is read from the help too, so a command or option added to the tool
is on the page at the next build, with nothing to edit here.
"""

import argparse
import email.utils
import os
import re
import subprocess
import sys
from dataclasses import dataclass, field

# help2man writes "\fB\-o\fR,\-\-output" for CLI11's "-o,--output": both
# names in bold.
SHORT_AND_LONG = re.compile(r"\\fB\\-(\w)\\fR,\\-\\-([\w\\-]+)")


@dataclass
class Block:
    """A run of roff lines that starts with .TP (an option) or .PP."""
    macro: str
    lines: list = field(default_factory=list)


@dataclass
class CommandPage:
    name: str
    usage: str
    description: list = field(default_factory=list)
    groups: list = field(default_factory=list)  # (title, [Block]) in order
    notes: list = field(default_factory=list)   # roff lines after the options


def release_date(changelog):
    """The latest changelog entry's date as seconds since the epoch: the
    page's date is the release's, not the build's."""
    with open(changelog) as entries:
        for line in entries:
            if line.startswith(" -- "):
                return int(email.utils.parsedate_to_datetime(line.split("  ", 1)[1]).timestamp())
    sys.exit(f"man-page: {changelog} has no dated entry")


def run(arguments):
    result = subprocess.run(arguments, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"man-page: {' '.join(arguments)} failed: {result.stderr.strip()}")
    return result.stdout


def help2man(tool, version, help_option, name=None):
    arguments = ["help2man", "--no-info", "--no-discard-stderr", "--version-string", version,
                 "--help-option", help_option]
    arguments += ["--name", name] if name else ["-N"]
    page = run(arguments + [tool])
    return [SHORT_AND_LONG.sub(r"\\fB\\-\1\\fR, \\fB\\-\\-\2\\fR", line) for line in page.splitlines()]


def commands_of(top_help):
    """The command names listed under "Subcommands:" in the top-level help."""
    names, listing = [], False
    for line in top_help.splitlines():
        if line.strip() == "Subcommands:":
            listing = True
        elif listing and line.startswith("  ") and line.strip():
            names.append(line.split()[0])
        elif listing and line.strip():
            break
    if not names:
        sys.exit("man-page: the tool's help lists no commands")
    return names


def sections(page):
    """The page's .SH sections: {title: lines}, in order."""
    result, title = {}, None
    for line in page:
        if line.startswith(".SH "):
            title = line[4:].strip('"')
            result[title] = []
        elif title is not None:
            result[title].append(line)
    return result


def blocks(lines):
    """Splits roff lines into .SS titles, .TP entries and .PP paragraphs."""
    result = []
    for line in lines:
        if line.startswith(".SS "):
            result.append(("title", line[4:].strip('"').rstrip(":")))
        elif line in (".TP", ".PP"):
            result.append(("block", Block(line)))
        elif result and result[-1][0] == "block":
            result[-1][1].lines.append(line)
        else:
            result.append(("block", Block(".PP", [line])))
    return result


def command_page(tool, version, name, usage):
    parts = sections(help2man(tool, version, f"{name} --help"))
    page = CommandPage(name, usage)
    # help2man puts the description first, then a group that CLI11 lists
    # before "Options:" (Positionals) as .SS inside DESCRIPTION.
    group_title = None
    for title in ("DESCRIPTION", "OPTIONS"):
        if title == "OPTIONS":
            group_title = "Options"
        for kind, item in blocks(parts.get(title, [])):
            if kind == "title":
                group_title = item
            elif item.macro == ".TP" and group_title:
                if not page.groups or page.groups[-1][0] != group_title:
                    page.groups.append((group_title, []))
                page.groups[-1][1].append(item)
            elif group_title is None:
                page.description += item.lines
            else:
                page.notes += item.lines
    return page


def usage_lines(top_help_by_command):
    return top_help_by_command.splitlines()[1].removeprefix("Usage: ")


def escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def notes_roff(lines, top_notes):
    """A command's notes, leaving out the top-level notes that CLI11 repeats
    for a command without its own; "Exit status:" starts a paragraph."""
    if [l.strip() for l in lines] == [l.strip() for l in top_notes]:
        return []
    out = [".PP"] if lines else []
    for line in lines:
        if line.startswith("Exit status:") and out[-1] != ".PP":
            out.append(".PP")
        out.append(line)
    return out


def group_key(entries):
    return tuple(tuple(e.lines) for e in entries)


def shared_groups(pages):
    """Groups other than Positionals and Options that two or more commands
    have alike: {title: (entries, [command names])}. Where commands differ
    in one, the form most of them have is the shared one; the others print
    theirs in full."""
    forms = {}
    for page in pages:
        for title, entries in page.groups:
            if title not in ("Positionals", "Options"):
                form = forms.setdefault(title, {}).setdefault(group_key(entries), (entries, []))
                form[1].append(page.name)
    shared = {}
    for title, alike in forms.items():
        entries, users = max(alike.values(), key=lambda form: len(form[1]))
        if len(users) > 1:
            shared[title] = (entries, users)
    return shared


def section_title(group):
    return f"{group.upper()} OPTIONS"


def entries_roff(entries):
    return [line for e in entries for line in [e.macro] + e.lines]


def commands_roff(pages, shared, top_notes):
    out = [".SH COMMANDS"]
    for page in pages:
        out += [f'.SS "{escape(page.usage)}"'] + page.description
        for title, entries in page.groups:
            if title in shared and page.name in shared[title][1]:
                out += [".PP", f"{title} options: as in \\fB{section_title(title)}\\fR below."]
                continue
            out += [".PP", f"\\fI{title}:\\fR"] + entries_roff(entries)
        out += notes_roff(page.notes, top_notes)
    for title, (entries, users) in shared.items():
        out += [f".SH {section_title(title)}", "Taken by " + ", ".join(f"\\fB{u}\\fR" for u in users) + "."]
        out += entries_roff(entries)
    return out


def exit_status_roff(top_notes):
    text = " ".join(l.strip() for l in top_notes)
    match = re.search(r"Exit status:\s*(.*)", text)
    if not match:
        sys.exit("man-page: the tool's help says nothing of its exit status")
    return ['.SH "EXIT STATUS"'] + exit_statuses(match.group(1))


def exit_statuses(text):
    """'0 done; 1 bad input ...; 2 ...' as one tagged paragraph a status."""
    out = []
    for item in text.split(";"):
        status, _, meaning = item.strip().partition(" ")
        if status.isdigit():
            out += [".TP", f"\\fB{status}\\fR", meaning.strip().rstrip(".") + "."]
        elif out:
            out[-1] = out[-1].rstrip(".") + "; " + item.strip()
    return out


def files_roff():
    return [
        ".SH FILES",
        ".TP",
        "\\fIshare/capsuleprep/peim/\\fR",
        "Beside the program's \\fIbin/\\fR directory (\\fI/usr/share/capsuleprep/peim/\\fR from the",
        "Debian package): the PEI module for a platform build, CapsulePrep.efi (the PE32",
        "image), CapsulePrep.ffs (the FFS file), CapsulePrep.inf (the EDK2 binary-module",
        "INF), CapsulePrep.depex (the dependency expression the INF lists), and a",
        "README for the integrator.",
        ".TP",
        "\\fIshare/capsuleprep/ovmf/\\fR",
        "Beside the program's \\fIbin/\\fR directory: the firmware files of a boot on OVMF",
        "under QEMU, where the build made them.",
        ".TP",
        "\\fIshare/doc/capsuleprep/\\fR",
        "The tool's guide (tool-guide.md: every command, option, JSON key and exit",
        "status, with examples) and the integrator's guide (integrators-guide.md: the",
        "EDK2 lines and what the module needs of the platform).",
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="the capsuleprep program")
    parser.add_argument("--output", required=True, help="the page to write")
    parser.add_argument("--changelog", required=True, help="the release's changelog, for the page's date")
    args = parser.parse_args()
    os.environ["SOURCE_DATE_EPOCH"] = str(release_date(args.changelog))

    top_help = run([args.tool, "--help"])
    version = run([args.tool, "--version"]).split()[-1]
    name = top_help.splitlines()[0].removeprefix("capsuleprep: ")
    top_page = help2man(args.tool, version, "--help", name)
    top = sections(top_page)

    # The top-level OPTIONS without the command list (COMMANDS has each),
    # and its notes, which go to EXIT STATUS and the command pages' check.
    options, top_notes, listing = [], [], False
    for kind, item in blocks(top["OPTIONS"]):
        if kind == "title":
            listing = True
        elif item.macro == ".PP":
            top_notes += item.lines
        elif not listing:
            options += [item.macro] + item.lines

    pages = []
    for command in commands_of(top_help):
        usage = usage_lines(run([args.tool, command, "--help"]))
        pages.append(command_page(args.tool, version, command, usage))

    page = top_page[:top_page.index(".SH NAME")]  # help2man's comment and .TH
    for title in ("NAME", "SYNOPSIS", "DESCRIPTION"):
        page += [f".SH {title}"] + top[title]
    page += [".SH OPTIONS"] + options
    page += commands_roff(pages, shared_groups(pages), top_notes)
    page += exit_status_roff(top_notes) + files_roff()
    page += [".SH \"SEE ALSO\"", "\\fBcapsuleprep COMMAND \\-\\-help\\fR prints the same for one command."]
    with open(args.output, "w") as out:
        out.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
