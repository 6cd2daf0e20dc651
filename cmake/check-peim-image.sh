#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Checks the linked PEIM image: an IA-32 PE32 image for the EFI boot service
# driver subsystem, entered at ModuleEntry, with its base relocations kept,
# importing nothing, without writable static data, able to execute in place
# (its file layout is its memory layout), and naming itself in a debug
# directory (a CodeView record naming NAME.pdb for the image NAME.efi, inside
# the image) as EDK2's images do.
# Usage: check-peim-image.sh LLVM_READOBJ IMAGE MAP
set -euo pipefail
readobj=$1 image=$2 map=$3
status=0
fail() { echo "PEIM image: $*" >&2; status=1; }

headers=$("$readobj" --file-headers "$image")
field() { awk -v key="$1:" '$1 == key { print $2; exit }' <<<"$headers"; }

[ "$(field Format)" = "COFF-i386" ] || fail "not an IA-32 PE image ($(field Format))"
grep -q 'Subsystem: IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER' <<<"$headers" ||
  fail "subsystem is not EFI boot service driver"

entry=$(field AddressOfEntryPoint)
module_entry=$(awk '$2 == "_ModuleEntry" { print $3; exit }' "$map")
if [ -z "$module_entry" ] || [ $((entry)) -ne $((16#$module_entry)) ]; then
  fail "entry point $entry is not ModuleEntry (${module_entry:-absent})"
fi

relocations=$("$readobj" --coff-basereloc "$image" | grep -c 'Type: HIGHLOW' || true)
[ "$relocations" -gt 0 ] || fail "no base relocations"

imports=$("$readobj" --coff-imports "$image" | grep -c 'Import {' || true)
[ "$imports" -eq 0 ] || fail "imports $imports libraries"

# Every writable section, with its raw and virtual sizes (.bss has only the
# latter); one that holds any byte is writable static data.
while read -r name raw virtual; do
  [ -n "$name" ] || continue
  if [ $((raw)) -gt 0 ] || [ $((virtual)) -gt 0 ]; then
    fail "writable section $name ($((virtual)) bytes)"
  fi
done < <("$readobj" --sections "$image" | awk '
  /^  Section \{/ { name = ""; raw = 0; virtual = 0; writable = 0 }
  /^    Name:/ { name = $2 }
  /^    RawDataSize:/ { raw = $2 }
  /^    VirtualSize:/ { virtual = $2 }
  /IMAGE_SCN_MEM_WRITE/ { writable = 1 }
  /^  \}/ { if (writable) print name, raw, virtual }')

# Executing in place, the image is used as it lies in the volume: every
# section must sit at the same offset in the file as in memory, with all of
# its bytes in the file (nothing there zeroes a tail).
file_alignment=$(field FileAlignment)
section_alignment=$(field SectionAlignment)
if [ $((file_alignment)) -ne $((section_alignment)) ]; then
  fail "file and memory layouts differ: FileAlignment $(printf 0x%X $((file_alignment))), SectionAlignment $(printf 0x%X $((section_alignment)))"
fi
while read -r name raw_offset address raw virtual; do
  [ -n "$name" ] || continue
  if [ $((raw_offset)) -ne $((address)) ]; then
    fail "section $name at file offset $(printf 0x%X $((raw_offset))) lies at $(printf 0x%X $((address))) in memory"
  fi
  if [ $((raw)) -lt $((virtual)) ]; then
    fail "section $name has $((virtual - raw)) bytes in memory beyond its file data"
  fi
done < <("$readobj" --sections "$image" | awk '
  /^  Section \{/ { name = ""; offset = 0; address = 0; raw = 0; virtual = 0 }
  /^    Name:/ { name = $2 }
  /^    PointerToRawData:/ { offset = $2 }
  /^    VirtualAddress:/ { address = $2 }
  /^    RawDataSize:/ { raw = $2 }
  /^    VirtualSize:/ { virtual = $2 }
  /^  \}/ { print name, offset, address, raw, virtual }')

# A PI core's "Loading PEIM" line names the image after its CodeView
# record; the record must lie inside the image (an address as well as a
# file offset), or a core that loads the image would not see it.
name=$(basename "$image" .efi)
codeview=$("$readobj" --coff-debug-directory "$image" | awk '
  /Type: CodeView/ { codeview = 1 }
  codeview && /AddressOfRawData:/ { address = $2 }
  codeview && /PDBFileName:/ { print $2, address; exit }')
read -r pdb_name pdb_address <<<"$codeview"
if [ "${pdb_name:-}" != "$name.pdb" ] || [ $((${pdb_address:-0})) -eq 0 ]; then
  fail "no debug directory naming the module ($name.pdb)${pdb_name:+: it names $pdb_name}"
fi

# The code lives in flash, where PEI code runs in place: a budget of 12 KiB,
# so that growth shows in review. It was 8 KiB until the searches' dword
# sweeps, which the IA-32 image needs to scan the layout image at memory
# speed, took it past that.
text_size=$("$readobj" --sections "$image" | awk '
  /^    Name:/ { name = $2 }
  /^    VirtualSize:/ { if (name == ".text") { print $2; exit } }')
text_size=$((${text_size:-0}))
[ "$text_size" -le 12288 ] || fail ".text is $text_size bytes, more than 12 KiB"
echo "PEIM image $(basename "$image"): .text $text_size bytes (at most 12288)"

if [ "$status" -eq 0 ]; then
  echo "PEIM image $(basename "$image"): $(stat -c %s "$image") bytes, entry ModuleEntry at $entry, $relocations base relocations, no imports, no writable data, file layout = memory layout, named $name.pdb in its debug directory"
fi
exit "$status"
