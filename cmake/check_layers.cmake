# Fails when a source file of one layer includes a header of a layer it may
# not use. Run in script mode by the build (target tarnel_layer_check):
#   cmake -DLAYER_MAP=<file> -DSTAMP=<file> -P check_layers.cmake
# LAYER_MAP is written at configure time from the layers' link dependencies:
# for each layer its folder (relative to the source root), the include prefix
# its headers are reached by, and the layers it may use (all those below it).
cmake_policy(VERSION 3.25)
include(${LAYER_MAP})

set(_violations "")
foreach(_layer ${TARNEL_LAYERS})
  set(_dir ${TARNEL_LAYER_DIR_${_layer}})
  file(GLOB _files ${SOURCE_DIR}/${_dir}/*.cpp ${SOURCE_DIR}/${_dir}/*.h)
  foreach(_file ${_files})
    file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(_line ${_lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" _header "${_line}")
      # The layer whose prefix is the longest match ("usb/sim/" before "usb/").
      set(_target "")
      set(_best 0)
      foreach(_other ${TARNEL_LAYERS})
        set(_prefix ${TARNEL_LAYER_PREFIX_${_other}})
        string(LENGTH "${_prefix}" _len)
        string(FIND "${_header}" "${_prefix}" _at)
        if(_at EQUAL 0 AND _len GREATER _best)
          set(_target ${_other})
          set(_best ${_len})
        endif()
      endforeach()
      if(_target STREQUAL "" OR _target STREQUAL _layer)
        continue()
      endif()
      if(NOT _target IN_LIST TARNEL_LAYER_USES_${_layer})
        file(RELATIVE_PATH _rel ${SOURCE_DIR} ${_file})
        string(APPEND _violations "  ${_rel}: \"${_header}\" (${_layer} may not use ${_target})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_violations)
  message(FATAL_ERROR "Includes of a layer that is not below the including one:\n${_violations}"
                      "Each layer may use only the layers it links (tarnel_layer DEPS in CMakeLists.txt).")
endif()
file(TOUCH ${STAMP})
