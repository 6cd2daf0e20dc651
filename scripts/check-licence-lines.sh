#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Every file of the tree starts with the licence line
#   SPDX-License-Identifier: BSD-2-Clause-Patent
# in its own comment syntax, on its first line, or on its second after a
# shebang. The files that cannot or need not carry it are listed below, and
# only those. The first file without the line is named in one line, and the
# exit status is 1.
#
# Usage: scripts/check-licence-lines.sh [SOURCE_TREE]
# The files are the tree's tracked files (git), or, outside a git checkout,
# every file under it but build/ and .git/.
set -euo pipefail

root=${1:-$(dirname "$0")/..}
cd "$root"

# The files without the line, as shell patterns over paths from the top of
# the tree, each with its reason.
exempt=(
  'LICENSE'                # the licence text itself
  '*.json'                 # JSON has no comments (CMakePresets.json)
  'fuzz/corpus/*'          # the fuzzers' seed inputs: binary
  'packaging/changelog'    # Debian changelog: no comment syntax; names the release
  'packaging/copyright'    # machine-readable copyright file: its Files: * stanza names the licence
)

is_exempt() {
  local pattern
  for pattern in "${exempt[@]}"; do
    # shellcheck disable=SC2053  # the pattern is meant to match as a glob
    [[ "$1" == $pattern ]] && return 0
  done
  return 1
}

list_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked and still present (a deletion not yet committed is no file).
    git ls-files -z | while IFS= read -r -d '' path; do
      [ -f "$path" ] && printf '%s\0' "$path"
    done
  else
    find . \( -path ./build -o -path ./.git \) -prune -o -type f -printf '%P\0'
  fi
}

line='SPDX-License-Identifier: BSD-2-Clause-Patent'
# The line as each comment syntax holds it: after "#", "//", "/*", "<!--",
# or alone (a plain-text file); nothing but a comment's close after it.
pattern="^[[:space:]]*(#+|//|/\\*|<!--)?[[:space:]]*${line}([[:space:]]*(\\*/|-->))?[[:space:]]*\$"

checked=0
while IFS= read -r -d '' path; do
  is_exempt "$path" && continue
  checked=$((checked + 1))
  first= second=
  { IFS= read -r first || true; IFS= read -r second || true; } <"$path" 2>/dev/null
  first=${first%$'\r'} second=${second%$'\r'}
  candidate=$first
  [[ "$first" == '#!'* ]] && candidate=$second
  if ! [[ "$candidate" =~ $pattern ]]; then
    where="its first line"
    [[ "$first" == '#!'* ]] && where="the line after its shebang"
    echo "licence line: $path: $where is not '$line' (or list it as exempt in scripts/check-licence-lines.sh)" >&2
    exit 1
  fi
done < <(list_files)

echo "licence line: all $checked files carry '$line' (${#exempt[@]} patterns exempt)"
