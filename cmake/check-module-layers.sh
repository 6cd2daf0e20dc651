#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Checks that a set of folders forms layers: a folder includes headers of
# its own, of the folders after it in the list (the layers below) and of
# include/, and nothing else, so no two folders depend on each other. The
# module's folders are checked so, and so are the host machine's.
# Usage: check-module-layers.sh SOURCE_DIR FOLDER... (top layer first,
# each relative to SOURCE_DIR)
set -euo pipefail
root=$1
shift
folders=("$@")
status=0

# The layer of every header: its folder's place in the list.
declare -A layer
for header in "$root"/include/*.h; do
  layer[$(basename "$header")]=${#folders[@]}
done
for index in "${!folders[@]}"; do
  for header in "$root/${folders[$index]}"/*.h; do
    [ -e "$header" ] && layer[$(basename "$header")]=$index
  done
done

for index in "${!folders[@]}"; do
  folder=${folders[$index]}
  for file in "$root/$folder"/*.h "$root/$folder"/*.cpp; do
    [ -e "$file" ] || continue
    while read -r included; do
      if [ -z "${layer[$included]+set}" ]; then
        echo "$folder/$(basename "$file") includes $included, which is in none of these layers nor include/" >&2
        status=1
      elif [ "${layer[$included]}" -lt "$index" ]; then
        echo "$folder/$(basename "$file") includes $included from ${folders[${layer[$included]}]}/, a layer above" >&2
        status=1
      fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
  done
done
exit $status
