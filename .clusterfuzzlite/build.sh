#!/bin/bash -eu
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The fuzzing engine's build of the harnesses (ClusterFuzzLite runs this
# file; an OSS-Fuzz project's build.sh can be this file as it stands). The
# engine's environment drives it: $CXX, $CXXFLAGS (its sanitizer and
# coverage flags; -m32 in them for i386), $LIB_FUZZING_ENGINE, $WORK, $OUT,
# $ARCHITECTURE (x86_64 or i386). The build is the project's own CMake build
# through the preset fuzz-engine or fuzz-engine-i386, in $WORK. Into $OUT go
# every harness (every fuzz/NAME.cpp is the harness NAME), its seeds as
# NAME_seed_corpus.zip, the dictionary and NAME.options, the flags the
# engine runs NAME with.
#
# The source tree is the current directory where it is one (the engine's
# WORKDIR), else $SRC/capsuleprep; CAPSULEPREP_SOURCE names another.

fail() {
  echo "error: $*" >&2
  exit 1
}

source_dir=${CAPSULEPREP_SOURCE:-}
if [ -z "$source_dir" ]; then
  if [ -f fuzz/CMakeLists.txt ] && [ -f CMakePresets.json ]; then
    source_dir=$PWD
  else
    source_dir=$SRC/capsuleprep
  fi
fi
[ -f "$source_dir/fuzz/CMakeLists.txt" ] || fail "no CapsulePrep source tree in $source_dir"
[ -n "${LIB_FUZZING_ENGINE:-}" ] || fail "LIB_FUZZING_ENGINE is not set: this build is run by a fuzzing engine"

case "${ARCHITECTURE:-x86_64}" in
  x86_64) preset=fuzz-engine ;;
  i386) preset=fuzz-engine-i386 ;;
  *) fail "architecture ${ARCHITECTURE} is not built (x86_64 or i386)" ;;
esac

names=()
for source in "$source_dir"/fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  names+=("$name")
done
[ ${#names[@]} -gt 0 ] || fail "no harness in $source_dir/fuzz"

# A fresh configure when the flags change: CMake keeps the compiler flags
# of the first configure of a build directory.
build_dir=$WORK/capsuleprep-${ARCHITECTURE:-x86_64}
stamp="$CXX|$CXXFLAGS|$LIB_FUZZING_ENGINE"
if [ -f "$build_dir/engine-flags" ] && [ "$(cat "$build_dir/engine-flags")" != "$stamp" ]; then
  rm -rf "$build_dir"
fi
(cd "$source_dir" && cmake --preset "$preset" -B "$build_dir")
printf '%s' "$stamp" >"$build_dir/engine-flags"
cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" --target "${names[@]}"

# The flags `make fuzz` runs every harness with: the shared dictionary, the
# longest input and the memory limit.
cp "$source_dir/fuzz/FuzzDictionary.dict" "$OUT/"
for name in "${names[@]}"; do
  cp "$build_dir/fuzz/$name" "$OUT/$name"
  cat >"$OUT/$name.options" <<OPTIONS
[libfuzzer]
dict = FuzzDictionary.dict
max_len = 512
rss_limit_mb = 4000
OPTIONS
  rm -f "$OUT/${name}_seed_corpus.zip"
  corpus=$source_dir/fuzz/corpus/$name
  if [ -d "$corpus" ] && [ -n "$(ls -A "$corpus")" ]; then
    (cd "$corpus" && zip -q -r -X -D "$OUT/${name}_seed_corpus.zip" .)
  fi
done
