# SPDX-License-Identifier: BSD-2-Clause-Patent
# `make demo` builds the tool alone, not every host target: the build line
# that make would run names the capsuleprep target.
# -DSOURCE=the source tree
execute_process(COMMAND make -n -C ${SOURCE} demo RESULT_VARIABLE Status OUTPUT_VARIABLE Commands
                ERROR_VARIABLE Errors)
if(NOT Status EQUAL 0)
  message(FATAL_ERROR "make -n demo exited with ${Status}: ${Errors}")
endif()
string(REGEX MATCHALL "cmake --build[^\n;}]*" Builds "${Commands}")
list(LENGTH Builds BuildCount)
if(NOT BuildCount EQUAL 1)
  message(FATAL_ERROR "make demo runs ${BuildCount} builds: ${Builds}")
endif()
if(NOT Builds MATCHES "--target capsuleprep( |$)")
  message(FATAL_ERROR "make demo builds more than the tool: ${Builds}")
endif()
