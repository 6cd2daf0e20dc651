#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Checks a PEIM's FFS file with UEFIExtract, an independent parser: placed
# alone in a volume (VOLUME, written by peim-ffs --volume), it must parse
# with no message beyond the one every volume without a top file gets, list
# as a PEI module named GUID with its dependency, PE32 and user-interface
# sections, show only valid checksums, and depend on the Master Boot Mode PPI
# (PUSH {7408D748-FC8C-4EE6-9288-C4BEC092A410}, END); with DEPEX (the file
# that the binary-module INF lists), that file must hold the same bytes as
# the file's dependency section.
# Usage: check-ffs.sh VOLUME GUID NAME [DEPEX]
set -euo pipefail
volume=$1 guid=$2 name=$3 depex_file=${4:-}
command -v UEFIExtract >/dev/null || { echo "UEFIExtract is not on PATH (Debian package uefitool-cli)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$volume" "$work/volume.bin"
(cd "$work" && UEFIExtract volume.bin all >messages.txt 2>&1) || true
status=0
fail() { echo "FFS file: $*" >&2; status=1; }

while IFS= read -r message; do
  [ -n "$message" ] || continue
  case "$message" in
    *"not a single Volume Top File is found"*) ;;
    *) fail "UEFIExtract: $message" ;;
  esac
done <"$work/messages.txt"

report="$work/volume.bin.report.txt"
[ -f "$report" ] || { echo "FFS file: UEFIExtract wrote no report" >&2; exit 1; }
grep -qE "^ File +\| PEI module .*\| -- $guid \| $name\$" "$report" || fail "no PEI module $guid named $name"
for section in "PEI dependency" "PE32 image" "UI"; do
  grep -qE "^ Section +\| $section " "$report" || fail "no $section section"
done
if grep -rh "checksum:" "$work/volume.bin.dump" | grep -v ', valid$'; then fail "a checksum is not valid"; fi

depex=$(find "$work/volume.bin.dump" -path '*PEI dependency section/body.bin' | head -1)
expected=0248d708748cfce64e9288c4bec092a41008
[ -n "$depex" ] && [ "$(od -An -tx1 -v "$depex" | tr -d ' \n')" = "$expected" ] ||
  fail "the dependency is not PUSH gEfiPeiMasterBootModePpiGuid, END"
if [ -n "$depex_file" ] && [ "$(od -An -tx1 -v "$depex_file" | tr -d ' \n')" != "$expected" ]; then
  fail "$(basename "$depex_file") does not hold the FFS file's dependency expression"
fi

if [ "$status" -eq 0 ]; then
  echo "FFS file $guid ($name): parsed by UEFIExtract as a PEI module with dependency, PE32 and UI sections, checksums valid"
fi
exit "$status"
