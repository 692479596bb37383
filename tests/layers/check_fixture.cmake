# Runs cmake/check_layers.cmake over the fixture and compares what it
# reports with fixture/expected.txt line for line: every upward form must be
# reported, nothing else may be, and the stamp must not be written.
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_fixture.cmake
set(_fixture ${CMAKE_CURRENT_LIST_DIR}/fixture)
set(_stamp ${WORK}/layer_fixture.stamp)
file(REMOVE ${_stamp})
execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${_fixture} -DLAYER_MAP=${_fixture}/layer_map.cmake
          -DSTAMP=${_stamp} -P ${CHECK}
  RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(_result EQUAL 0 OR EXISTS ${_stamp})
  message(FATAL_ERROR "the check passed a tree with upward includes:\n${_out}${_err}")
endif()

string(REPLACE "\n" ";" _lines "${_err}")
set(_reported "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^ +([^ ].*\\(.* may not use [^)]*\\))$")
    list(APPEND _reported "${CMAKE_MATCH_1}")
  endif()
endforeach()
file(STRINGS ${_fixture}/expected.txt _expected REGEX "^[^#]")

set(_missing ${_expected})
list(REMOVE_ITEM _missing ${_reported})
set(_extra ${_reported})
list(REMOVE_ITEM _extra ${_expected})
if(_missing OR _extra)
  list(JOIN _missing "\n  " _missing)
  list(JOIN _extra "\n  " _extra)
  message(FATAL_ERROR "not reported:\n  ${_missing}\nreported but not expected:\n  ${_extra}\n"
                      "the check's output:\n${_err}")
endif()
list(LENGTH _reported _count)
message(STATUS "${_count} upward includes reported, as expected")
