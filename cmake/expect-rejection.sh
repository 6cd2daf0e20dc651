#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Runs a check that must fail, and passes only when it does fail and its
# output holds every expected diagnostic.
# Usage: expect-rejection.sh [--expect TEXT]... -- COMMAND [ARG]...
set -uo pipefail
expected=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  [ "$1" = "--expect" ] && [ $# -ge 2 ] || { echo "usage: $0 [--expect TEXT]... -- COMMAND..." >&2; exit 2; }
  expected+=("$2")
  shift 2
done
[ $# -ge 2 ] || { echo "usage: $0 [--expect TEXT]... -- COMMAND..." >&2; exit 2; }
shift

output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -eq 0 ]; then
  echo "FAIL: the check accepted what it must reject" >&2
  exit 1
fi
for text in "${expected[@]}"; do
  if ! grep -qF -- "$text" <<<"$output"; then
    echo "FAIL: the check failed, but without the diagnostic: $text" >&2
    exit 1
  fi
done
echo "rejected as expected (exit status $status)"
