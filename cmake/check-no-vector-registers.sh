#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Checks that the linked PEIM image's code names no SSE or MMX register
# (xmm, ymm, zmm, mm): a PEI core need not have enabled them, and the
# image's code generation (cmake/ImageCode.cmake) leaves them out.
# Usage: check-no-vector-registers.sh LLVM_OBJDUMP IMAGE
set -euo pipefail
objdump=$1 image=$2
listing=$("$objdump" -d --no-show-raw-insn "$image")
found=$(grep -E '%([xyz]mm[0-9]+|mm[0-7])\b' <<<"$listing" | head -n 3 || true)
if [ -n "$found" ]; then
  echo "PEIM image $(basename "$image"): uses vector registers:" >&2
  echo "$found" >&2
  exit 1
fi
echo "PEIM image $(basename "$image"): $(grep -cE '^ +[0-9a-f]+:' <<<"$listing") instructions, none naming an SSE or MMX register"
