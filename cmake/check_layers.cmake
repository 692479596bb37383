# Fails when a file of one layer includes a file of a layer it may not use.
# Run in script mode by the build (target tarnel_layer_check):
#   cmake -DSOURCE_DIR=<dir> -DLAYER_MAP=<file> -DSTAMP=<file> -P check_layers.cmake
# LAYER_MAP is written at configure time from cmake/layers.cmake: the layers
# (TARNEL_LAYERS), each one's folder relative to SOURCE_DIR
# (TARNEL_LAYER_DIR_<layer>) and the layers below it (TARNEL_LAYER_BELOW_<layer>).
#
# The include path of a layer already hides the layers above it; this check
# also covers the spellings that go around the include path. An include, in
# quotes or angle brackets, names every file it could reach: the path taken
# from the including file's folder (so "../flows/x.h" and a neighbour
# folder's "sim/x.h" are resolved as the compiler does), from src/ and from
# the source root ("src/flows/x.h"). Each of those files that exists belongs
# to the layer with the deepest folder holding it; a layer that is neither
# the including file's own nor below it is a violation. Files in a layer's
# subfolders belong to it unless the subfolder is a layer of its own.
cmake_policy(VERSION 3.25)
include(${LAYER_MAP})

set(_extensions c cc cpp cxx h hh hpp hxx inl ipp)
set(_include_re "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")

# The layer whose folder holds `path` most closely ("" for none).
function(_layer_of path out)
  set(_found "")
  set(_best 0)
  foreach(_layer IN LISTS TARNEL_LAYERS)
    set(_dir ${SOURCE_DIR}/${TARNEL_LAYER_DIR_${_layer}})
    string(LENGTH "${_dir}" _len)
    string(FIND "${path}/" "${_dir}/" _at)
    if(_at EQUAL 0 AND _len GREATER _best)
      set(_found ${_layer})
      set(_best ${_len})
    endif()
  endforeach()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

set(_violations "")
set(_seen "")
foreach(_layer IN LISTS TARNEL_LAYERS)
  set(_globs "")
  foreach(_ext IN LISTS _extensions)
    list(APPEND _globs ${SOURCE_DIR}/${TARNEL_LAYER_DIR_${_layer}}/*.${_ext})
  endforeach()
  file(GLOB_RECURSE _files ${_globs})
  list(SORT _files)
  foreach(_file IN LISTS _files)
    _layer_of(${_file} _owner)
    # A file of a layer inside this one's folder is checked as that layer's.
    if(NOT _owner STREQUAL _layer OR _file IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_file})
    get_filename_component(_here ${_file} DIRECTORY)
    file(RELATIVE_PATH _rel ${SOURCE_DIR} ${_file})
    file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include")
    foreach(_line IN LISTS _lines)
      if(NOT _line MATCHES "${_include_re}")
        continue()  # an include by macro name
      endif()
      set(_open "${CMAKE_MATCH_1}")
      set(_header "${CMAKE_MATCH_2}")
      if(_open STREQUAL "<")
        set(_spelled "<${_header}>")
      else()
        set(_spelled "\"${_header}\"")
      endif()
      set(_refused "")
      foreach(_base ${_here} ${SOURCE_DIR}/src ${SOURCE_DIR})
        cmake_path(APPEND _base "${_header}" OUTPUT_VARIABLE _candidate)
        cmake_path(NORMAL_PATH _candidate)
        if(NOT EXISTS ${_candidate} OR IS_DIRECTORY ${_candidate})
          continue()
        endif()
        _layer_of(${_candidate} _target)
        if(_target STREQUAL "" OR _target STREQUAL _layer OR _target IN_LIST TARNEL_LAYER_BELOW_${_layer})
          continue()
        endif()
        list(APPEND _refused ${_target})
      endforeach()
      if(_refused)
        list(REMOVE_DUPLICATES _refused)
        list(JOIN _refused ", " _refused)
        string(APPEND _violations "  ${_rel}: ${_spelled} (${_layer} may not use ${_refused})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_violations)
  message(FATAL_ERROR "Includes of a layer that is not below the including one:\n${_violations}"
                      "Each layer may use only the layers declared below it (cmake/layers.cmake).")
endif()
file(TOUCH ${STAMP})
