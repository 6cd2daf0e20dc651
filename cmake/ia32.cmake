# SPDX-License-Identifier: BSD-2-Clause-Patent
# Toolchain of the module's target build: clang for 32-bit x86 with the
# PE/COFF object format, freestanding, no standard library, with the image's
# code generation (cmake/ImageCode.cmake) on every object; the module's own
# sources take the list again as their last options (arch/ia32), after the
# build type's optimization level.
include(${CMAKE_CURRENT_LIST_DIR}/ImageCode.cmake)
list(JOIN CAPSULEPREP_IMAGE_CODE_OPTIONS " " CAPSULEPREP_IMAGE_CODE_FLAGS)
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_FLAGS_INIT "--target=i686-pc-windows-msvc -nostdinc ${CAPSULEPREP_IMAGE_CODE_FLAGS}")
