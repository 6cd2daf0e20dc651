# SPDX-License-Identifier: BSD-2-Clause-Patent
# The preset tool, which make demo builds, configures with none of what only
# the test set of scripts/install-deps.sh installs: GoogleTest, libpng,
# Google Benchmark, liblzma and Python made unfindable, and no look-up of
# the release's, the target build's or the stages' programs.
# -DSOURCE=the source tree -DWORK=a scratch build tree
file(REMOVE_RECURSE ${WORK})
set(Unfindable GTest PNG benchmark LibLZMA Python3)
set(Disabled)
foreach(Package ${Unfindable})
  list(APPEND Disabled -DCMAKE_DISABLE_FIND_PACKAGE_${Package}=ON)
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --preset tool -B ${WORK} ${Disabled}
                WORKING_DIRECTORY ${SOURCE}
                RESULT_VARIABLE Status OUTPUT_VARIABLE Output ERROR_VARIABLE Errors)
if(NOT Status EQUAL 0)
  message(FATAL_ERROR "the preset tool does not configure with the demo set alone: ${Errors}")
endif()
file(STRINGS ${WORK}/CMakeCache.txt Found REGEX "^(CAPSULEPREP_HELP2MAN|CAPSULEPREP_GZIP|LLVM_READOBJ|LLVM_NM|LLD_LINK|CAPSULEPREP_OVMF_CODE)[:=]")
if(Found)
  message(FATAL_ERROR "the preset tool looks for what only the test set installs: ${Found}")
endif()
if(NOT EXISTS ${WORK}/tools/CMakeFiles/capsuleprep.dir)
  message(FATAL_ERROR "the preset tool does not build capsuleprep")
endif()
file(REMOVE_RECURSE ${WORK})
