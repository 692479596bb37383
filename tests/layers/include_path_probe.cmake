# Preprocesses a one-line file per case with the include path the build gives
# the usb layer (layer_include/usb) and nothing more: the layer's own headers
# and those below it are found, every spelling of a higher layer is not.
#   cmake -DCXX=<compiler> -DINCLUDE=<build>/layer_include/usb -DWORK=<folder> -P include_path_probe.cmake
set(_cases
  "found|#include \"usb/device_tree.h\""
  "found|#include <usb/usb_device.h>"
  "found|#include \"wire/capture_format.h\""
  "found|#include \"platform/clock.h\""
  "missing|#include \"flows/dev_flow.h\""
  "missing|#include <flows/dev_flow.h>"
  "missing|#include \"src/flows/dev_flow.h\""
  "missing|#include \"usb/sim/sim_backend.h\""
  "missing|#include \"usb/linux/linux_backend.h\""
  "missing|#include \"sim/bench.h\""
  "missing|#include \"core/status.h\"")
set(_wrong "")
set(_n 0)
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _case "${_case}")
  list(GET _case 0 _want)
  list(GET _case 1 _line)
  string(REGEX REPLACE "^#include [\"<](.*)[\">]$" "\\1" _header "${_line}")
  math(EXPR _n "${_n} + 1")
  set(_probe ${WORK}/include_probe_${_n}.cpp)
  file(WRITE ${_probe} "${_line}\n")
  execute_process(COMMAND ${CXX} -std=c++20 -E -I${INCLUDE} ${_probe}
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(_want STREQUAL "found" AND NOT _result EQUAL 0)
    string(APPEND _wrong "  ${_line}: not found:\n${_err}\n")
  elseif(_want STREQUAL "missing")
    # Missing itself, not a header it includes.
    string(FIND "${_err}" "${_header}: No such file or directory" _at)
    if(_result EQUAL 0 OR _at EQUAL -1)
      string(APPEND _wrong "  ${_line}: found through the usb layer's include path\n")
    endif()
  endif()
endforeach()
if(_wrong)
  message(FATAL_ERROR "the usb layer's include path:\n${_wrong}")
endif()
