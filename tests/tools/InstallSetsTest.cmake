# SPDX-License-Identifier: BSD-2-Clause-Patent
# The testing guide names every package of both sets that
# scripts/install-deps.sh installs (an :i386 package by its name alone),
# so that the guide says what a machine gets.
# -DSOURCE=the source tree
file(READ ${SOURCE}/docs/testing.md Guide)
string(REGEX REPLACE "[\n ]+" " " Guide " ${Guide} ")
foreach(Set demo test)
  execute_process(COMMAND bash ${SOURCE}/scripts/install-deps.sh --list ${Set}
                  RESULT_VARIABLE Status OUTPUT_VARIABLE Listed ERROR_VARIABLE Errors)
  if(NOT Status EQUAL 0 OR Listed STREQUAL "")
    message(FATAL_ERROR "install-deps.sh --list ${Set} exited with ${Status}: ${Errors}")
  endif()
  string(REPLACE "\n" ";" Packages "${Listed}")
  foreach(Package ${Packages})
    string(REGEX REPLACE ":i386$" "" Name "${Package}")
    string(REGEX REPLACE "([.+])" "\\\\\\1" Pattern "${Name}")
    if(Name AND NOT Guide MATCHES "[ (`]${Pattern}[ ,;)`.]")
      message(FATAL_ERROR "docs/testing.md does not name ${Package} of the ${Set} set")
    endif()
  endforeach()
endforeach()
