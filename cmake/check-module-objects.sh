#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Checks the module's IA-32 objects: no object may carry writable static
# data (a non-empty section marked writable, .data and .bss among them), and
# no object may need a symbol that the module's objects do not define.
# Usage: check-module-objects.sh LLVM_READOBJ LLVM_NM OBJECT...
set -euo pipefail
readobj=$1 nm=$2
shift 2
status=0

for object in "$@"; do
  format=$("$readobj" --file-headers "$object" | awk '/^Format:/ { print $2 }')
  if [ "$format" != "COFF-i386" ]; then
    echo "not an IA-32 COFF object ($format): $object" >&2
    status=1
    continue
  fi
  # Print "name size" for every writable section of the object.
  writable=$("$readobj" --sections "$object" | awk '
    /^  Section \{/   { name = ""; size = 0; writable = 0 }
    /^    Name:/      { name = $2 }
    /^    RawDataSize:/ { size = $2 + 0 }
    /IMAGE_SCN_MEM_WRITE/ { writable = 1 }
    /^  \}/           { if (writable && size > 0) print name, size }')
  if [ -n "$writable" ]; then
    while read -r name size; do
      echo "writable static data: $(basename "$object"): section $name holds $size bytes" >&2
    done <<<"$writable"
    status=1
  fi
done

defined=$("$nm" --defined-only --no-sort "$@" 2>/dev/null | awk 'NF >= 3 { print $3 }' | sort -u)
needed=$("$nm" --undefined-only --no-sort "$@" 2>/dev/null | awk 'NF >= 2 { print $2 }' | sort -u)
foreign=$(comm -23 <(printf '%s\n' "$needed") <(printf '%s\n' "$defined") | sed '/^$/d')
if [ -n "$foreign" ]; then
  while read -r symbol; do
    echo "symbol the module does not define: $symbol" >&2
  done <<<"$foreign"
  status=1
fi

if [ "$status" -eq 0 ]; then
  echo "$# module objects: no writable static data, every symbol defined by the module"
fi
exit "$status"
