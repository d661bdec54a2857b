# Runs gpdual in a fresh copy of one case folder and compares its whole report.
#   -DBIN=<gpdual> -DCASE=<tests/e2e/case> -DWORK=<scratch folder> [-DUPDATE=ON]
# Fails on: exit status other than 0, anything on standard error, a file added to the folder, or a
# report that differs from expected.txt with the three time figures masked.
foreach(var BIN CASE WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_case.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${CASE} ${CASE}/*)
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^(expected\\.txt|about\\.md)$")
    file(COPY ${CASE}/${entry} DESTINATION ${WORK})
  endif()
endforeach()
file(GLOB_RECURSE before LIST_DIRECTORIES true RELATIVE ${WORK} ${WORK}/*)

execute_process(COMMAND ${BIN}
                WORKING_DIRECTORY ${WORK}
                INPUT_FILE /dev/null
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err
                RESULT_VARIABLE rc)

file(GLOB_RECURSE after LIST_DIRECTORIES true RELATIVE ${WORK} ${WORK}/*)
string(REGEX REPLACE "(time for readin =|solving =|total time in seconds =)[^\n]*" "\\1 <t>" masked "${out}")

set(problems "")
if(NOT rc STREQUAL "0")
  string(APPEND problems "exit status ${rc}\n")
endif()
if(NOT err STREQUAL "")
  string(APPEND problems "standard error:\n${err}\n")
endif()
if(NOT before STREQUAL after)
  string(APPEND problems "files changed in the folder: before {${before}} after {${after}}\n")
endif()

set(expected_file ${CASE}/expected.txt)
if(UPDATE)
  file(WRITE ${expected_file} "${masked}")
  message(STATUS "rewrote ${expected_file}")
else()
  file(READ ${expected_file} expected)
  if(NOT masked STREQUAL expected)
    file(WRITE ${WORK}/actual.txt "${masked}")
    string(APPEND problems "report differs from expected.txt; see ${WORK}/actual.txt\n"
           "  diff ${expected_file} ${WORK}/actual.txt\n")
  endif()
endif()

if(NOT problems STREQUAL "")
  message(FATAL_ERROR "e2e case ${CASE}:\n${problems}")
endif()
