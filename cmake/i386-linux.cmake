# SPDX-License-Identifier: BSD-2-Clause-Patent
# Toolchain of the i386 host builds: the host suites, the tool and the
# fuzz harnesses as a 32-bit Linux process, where UINTN and pointers are as
# wide as on the shipped module. The compiler is the preset's (gcc by
# default, clang where the preset names it); Debian's :i386 packages hold the
# libraries (GoogleTest, libpng, zlib, liblzma, Google Benchmark).
#
# The system name stays the host's: a build for another one would count as
# cross-compiling, and CMake would then no longer run the build's own
# programs (peim-ffs packing the PEIM) by their target names.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
# Only the i386 libraries; headers and CMake package files that are the same
# for every architecture (CLI11, nlohmann_json) stay where they are.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)
