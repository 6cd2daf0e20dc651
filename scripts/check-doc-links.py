#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Checks the links between the front page and the documents: every
relative link names a file of the tree, and every #anchor a heading of the
document it points to (as a Markdown renderer makes heading anchors:
lower case, punctuation dropped, spaces as hyphens).

Usage: check-doc-links.py SOURCE_DIR
"""
import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```.*?^```$", re.M | re.S)
HEADING = re.compile(r"^#{1,6} +(.+?) *$", re.M)


def anchor(heading):
    text = re.sub(r"[`*_]", "", heading).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    text = FENCE.sub("", open(path, encoding="utf-8").read())
    return {anchor(h) for h in HEADING.findall(text)}


def documents(root):
    found = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    found += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    return found


def broken_links(root):
    for document in documents(root):
        text = FENCE.sub("", open(document, encoding="utf-8").read())
        for target in LINK.findall(text):
            if re.match(r"^[a-z]+:", target):
                continue
            name, _, fragment = target.partition("#")
            path = os.path.normpath(os.path.join(os.path.dirname(document), name)) if name else document
            shown = os.path.relpath(document, root)
            if not os.path.exists(path):
                yield f"{shown}: the link {target} names no file"
            elif fragment and path.endswith(".md") and fragment not in anchors(path):
                yield f"{shown}: the link {target} names no heading of {os.path.relpath(path, root)}"


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    problems = list(broken_links(sys.argv[1]))
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
