#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Installs the Debian packages of one set, and only those the machine lacks.
# Non-interactive; runs `apt-get update` only when something is missing.
#
# Usage: scripts/install-deps.sh [--list] [SET]
#   demo  building and running the tool alone (make demo: preset tool)
#   test  everything else too: every build, test and stage of make test, and
#         make install, package, bench, fuzz and coverage (the default)
# --list prints the set's packages, one a line, and installs nothing.
set -euo pipefail

# The tool's build: CMake, the C++ compiler and the two header-only
# libraries compiled into it. The program needs nothing at run time that
# the compiler's own runtime does not bring.
demo_packages=(
  cmake make g++                      # the host build
  libcli11-dev nlohmann-json3-dev     # the command-line tool
)

test_packages=(
  "${demo_packages[@]}"
  clang clang-14 lld lld-14           # clang++ and lld-link: target build, libFuzzer
  llvm llvm-14                        # llvm-readobj, llvm-nm: the target objects' check; llvm-cov, llvm-profdata: make coverage
  libclang-rt-14-dev                  # clang's sanitizer and libFuzzer runtimes
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  uefitool-cli                        # UEFIExtract: the independent check of the image builder
  liblzma-dev                         # the target stage's CODE images (LZMA sections)
  ovmf-ia32 qemu-system-x86 python3   # the target stage: OVMF IA32's PEI core under qemu-system-i386
  librsvg2-bin libpng-dev             # rsvg-convert and libpng: the map test renders and reads its picture
  help2man dpkg-dev file binutils     # the release: manual page from the help, CPack's Debian package
  lintian man-db groff-base           # the package stage: lintian, the manual page rendered
  git                                 # the licence lines' check lists the tree's files
  xz-utils                            # the EDK2 stage: dpkg-source (dpkg-dev) unpacks Debian's edk2 source package
  zip                                 # the fuzz-engine stage: the seed archives build.sh packs
  nasm acpica-tools uuid-dev          # the EDK2 stage: what BaseTools and the OVMF IA32 build need
  g++-multilib                        # the i386 host builds (-m32): 32-bit libc and libstdc++ for gcc and clang
  libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
  libpng-dev:i386 zlib1g-dev:i386 liblzma-dev:i386
)

list=false
if [ "${1:-}" = --list ]; then
  list=true
  shift
fi
set_name=${1:-test}
case "$set_name" in
  demo) packages=("${demo_packages[@]}") ;;
  test) packages=("${test_packages[@]}") ;;
  *)
    echo "error: no package set '$set_name' (demo or test)" >&2
    exit 2
    ;;
esac
if [ $# -gt 1 ]; then
  echo "error: one set at most, not: $*" >&2
  exit 2
fi
if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# A name without an architecture is the machine's own package, or one for
# every architecture: with the :i386 one installed beside it, the bare name
# matches both, so the native one is asked for first.
native=$(dpkg --print-architecture)
status_of() {
  dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true
}

missing=()
for package in "${packages[@]}"; do
  if [[ "$package" == *:* ]]; then
    status=$(status_of "$package")
  else
    status=$(status_of "$package:$native")
    [ -n "$status" ] || status=$(status_of "$package")
  fi
  [ "$status" = installed ] || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing missing packages ($set_name): ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "error: not root and no sudo; install these packages: ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# The :i386 packages need the architecture known to dpkg before apt can
# see them.
if [[ " ${missing[*]}" == *":i386"* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
