# SPDX-License-Identifier: BSD-2-Clause-Patent
# The module's sources: every .cpp of the module folders, listed from the
# top down. Each folder includes only headers of the folders after it in
# this list and of include/ (cmake/check-module-layers.sh checks it). The
# seam's implementation (arch/ia32 or host/) is added by the build that
# links it.
set(CAPSULEPREP_MODULE_DIRS entry capsule layout flashimage platform peilib support)
set(CAPSULEPREP_MODULE_SOURCES)
foreach(dir IN LISTS CAPSULEPREP_MODULE_DIRS)
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
  list(APPEND CAPSULEPREP_MODULE_SOURCES ${sources})
endforeach()
list(SORT CAPSULEPREP_MODULE_SOURCES)

# Every module folder sees the shared records and the other folders'
# headers by name.
set(CAPSULEPREP_MODULE_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/include)
foreach(dir IN LISTS CAPSULEPREP_MODULE_DIRS)
  list(APPEND CAPSULEPREP_MODULE_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/${dir})
endforeach()

# Flags of every module source, on the host and on the target alike.
set(CAPSULEPREP_MODULE_OPTIONS
    -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -include ${PROJECT_SOURCE_DIR}/include/ModuleRules.h
    -Wall -Wextra -Wshadow -Werror)
