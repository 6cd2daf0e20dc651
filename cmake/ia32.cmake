# SPDX-License-Identifier: BSD-2-Clause-Patent
# Toolchain of the module's target build: clang for 32-bit x86 with the
# PE/COFF object format, freestanding, no standard library.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_FLAGS_INIT
    "--target=i686-pc-windows-msvc -ffreestanding -nostdinc -fno-builtin -fno-stack-protector -mno-sse -mno-mmx")
