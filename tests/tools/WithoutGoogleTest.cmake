# SPDX-License-Identifier: BSD-2-Clause-Patent
# The tool's build needs no GoogleTest: the source tree configures with the
# test program left out and GoogleTest made unfindable, and the program's
# link line names no GoogleTest library.
# -DSOURCE=the source tree -DWORK=a scratch build tree
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -DCAPSULEPREP_TESTS=OFF
                        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
                RESULT_VARIABLE Status OUTPUT_VARIABLE Output ERROR_VARIABLE Errors)
if(NOT Status EQUAL 0)
  message(FATAL_ERROR "configuring without GoogleTest failed: ${Errors}")
endif()
file(GLOB_RECURSE LinkLines ${WORK}/tools/CMakeFiles/capsuleprep.dir/link.txt)
if(NOT LinkLines)
  message(FATAL_ERROR "no link line for capsuleprep in ${WORK}")
endif()
file(READ ${LinkLines} LinkLine)
if(LinkLine MATCHES "gtest|gmock")
  message(FATAL_ERROR "capsuleprep links GoogleTest: ${LinkLine}")
endif()
file(REMOVE_RECURSE ${WORK})
