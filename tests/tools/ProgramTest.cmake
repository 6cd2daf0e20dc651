# SPDX-License-Identifier: BSD-2-Clause-Patent
# The capsuleprep program end to end, run by ctest: `sample` writes an
# image, `inspect --json` of it parses and names the contract's keys,
# `convert` writes a capsule that `boot --json` takes and reports with its
# keys, `check` passes the sample, a report that standard output (here
# /dev/full) does not take exits 1 with one line, and a missing image gives
# one line on stderr and a non-zero status.
# -DTOOL=program -DWORK=scratch directory
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

execute_process(COMMAND ${TOOL} sample -o ${WORK}/s.bin RESULT_VARIABLE Status)
if(NOT Status EQUAL 0)
  message(FATAL_ERROR "sample exited with ${Status}")
endif()

execute_process(COMMAND ${TOOL} inspect ${WORK}/s.bin --json RESULT_VARIABLE Status OUTPUT_VARIABLE Report)
if(NOT Status EQUAL 0)
  message(FATAL_ERROR "inspect exited with ${Status}")
endif()
foreach(Key image_address fixed_layout bios_region_register components rom_areas)
  string(JSON Value ERROR_VARIABLE Missing GET "${Report}" ${Key})
  if(Missing)
    message(FATAL_ERROR "inspect --json has no ${Key}: ${Missing}")
  endif()
endforeach()

execute_process(COMMAND ${TOOL} convert ${WORK}/s.bin -o ${WORK}/l.cap RESULT_VARIABLE Status OUTPUT_QUIET)
if(NOT Status EQUAL 0 OR NOT EXISTS ${WORK}/l.cap)
  message(FATAL_ERROR "convert exited with ${Status}")
endif()
execute_process(COMMAND ${TOOL} boot --capsule ${WORK}/l.cap --json RESULT_VARIABLE Status OUTPUT_VARIABLE Report)
if(NOT Status EQUAL 0)
  message(FATAL_ERROR "boot exited with ${Status}")
endif()
foreach(Key image_address components rom_areas status boot_mode update_state capsule_hob image_address_hob)
  string(JSON Value ERROR_VARIABLE Missing GET "${Report}" ${Key})
  if(Missing)
    message(FATAL_ERROR "boot --json has no ${Key}: ${Missing}")
  endif()
endforeach()

execute_process(COMMAND ${TOOL} check ${WORK}/s.bin RESULT_VARIABLE Status OUTPUT_QUIET)
if(NOT Status EQUAL 0)
  message(FATAL_ERROR "check of the sample exited with ${Status}")
endif()

if(EXISTS /dev/full)
  execute_process(COMMAND ${TOOL} inspect ${WORK}/s.bin --json OUTPUT_FILE /dev/full RESULT_VARIABLE Status
                  ERROR_VARIABLE Errors)
  string(REGEX MATCHALL "\n" Lines "${Errors}")
  list(LENGTH Lines LineCount)
  if(NOT Status EQUAL 1 OR NOT LineCount EQUAL 1 OR NOT Errors MATCHES "cannot write the report to standard output")
    message(FATAL_ERROR "inspect --json > /dev/full gave status ${Status} and stderr '${Errors}'")
  endif()
endif()

execute_process(COMMAND ${TOOL} inspect ${WORK}/missing.bin RESULT_VARIABLE Status ERROR_VARIABLE Errors)
string(REGEX MATCHALL "\n" Lines "${Errors}")
list(LENGTH Lines LineCount)
if(Status EQUAL 0 OR NOT LineCount EQUAL 1)
  message(FATAL_ERROR "a missing image gave status ${Status} and stderr '${Errors}'")
endif()
file(REMOVE_RECURSE ${WORK})
