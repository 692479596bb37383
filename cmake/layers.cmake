# The layers of the tree, bottom-up: each its folder and the layers it uses
# directly. This list is the one statement of the layering; the libraries,
# their include paths, the executable's whole-archive link, the fuzz build
# and the include check (check_layers.cmake) are all derived from it.
#
# A layer may include only its own headers and those of the layers below it
# (the ones it uses and everything they use in turn). Its include path shows
# just those: a folder in the build tree, layer_include/<layer>/, holds a
# link per allowed layer under the name its headers are included by
# ("core/status.h", "usb/sim/sim_backend.h", "sim/bench.h"), and neither
# src/ nor the source root is on it. An upward include, in any spelling
# that goes through the include path, is then a missing file to the
# compiler; one that goes around it ("../flows/x.h", relative to the
# including file) is refused by check_layers.cmake.
#
# Included by the top-level CMakeLists.txt and by fuzz/CMakeLists.txt.

get_filename_component(TARNEL_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(TARNEL_LAYERS "")

# tarnel_declare_layer(<name> <folder> [USES <layer>...] [LIBS <library>...])
# <folder> is relative to the source root; its headers are included by that
# path without a leading "src/". USES names layers declared before; LIBS
# are libraries of the system the layer's library links.
macro(tarnel_declare_layer name dir)
  cmake_parse_arguments(_decl "" "" "USES;LIBS" ${ARGN})
  set(_below "")
  foreach(_used IN LISTS _decl_USES)
    if(NOT _used IN_LIST TARNEL_LAYERS)
      message(FATAL_ERROR "layer ${name} uses ${_used}, which is not declared below it")
    endif()
    list(APPEND _below ${_used} ${TARNEL_LAYER_BELOW_${_used}})
  endforeach()
  list(REMOVE_DUPLICATES _below)
  list(APPEND TARNEL_LAYERS ${name})
  set(TARNEL_LAYER_DIR_${name} ${dir})
  set(TARNEL_LAYER_USES_${name} ${_decl_USES})
  set(TARNEL_LAYER_BELOW_${name} ${_below})
  set(TARNEL_LAYER_LIBS_${name} ${_decl_LIBS})
endmacro()

tarnel_declare_layer(platform  src/platform  LIBS Threads::Threads rt)
tarnel_declare_layer(diag      src/diag      USES platform)
tarnel_declare_layer(core      src/core      USES diag platform)
tarnel_declare_layer(settings  src/settings  USES core diag platform)
tarnel_declare_layer(wire      src/wire      USES platform)
tarnel_declare_layer(usb       src/usb       USES wire platform)
tarnel_declare_layer(sim       sim           USES settings wire platform)
tarnel_declare_layer(usb_sim   src/usb/sim   USES usb sim)
tarnel_declare_layer(usb_linux src/usb/linux USES usb LIBS PkgConfig::LIBUSB PkgConfig::LIBUDEV)
tarnel_declare_layer(driver    src/driver    USES usb platform)
tarnel_declare_layer(protocol  src/protocol  USES driver diag platform)
tarnel_declare_layer(image     src/image     USES settings core diag)
tarnel_declare_layer(device    src/device    USES protocol usb image settings diag)
tarnel_declare_layer(flows     src/flows     USES device protocol image settings core diag)
tarnel_declare_layer(app       src/app       USES flows usb_sim usb_linux LIBS ${CMAKE_DL_LIBS})
tarnel_declare_layer(window    src/window    USES app)

# The folders of the layers that lie inside layer `name`'s folder (usb/sim
# and usb/linux inside usb): they are not part of it.
function(tarnel_layer_subfolders name out)
  set(_dir ${TARNEL_SOURCE_ROOT}/${TARNEL_LAYER_DIR_${name}})
  set(_inner "")
  foreach(_other IN LISTS TARNEL_LAYERS)
    set(_other_dir ${TARNEL_SOURCE_ROOT}/${TARNEL_LAYER_DIR_${_other}})
    string(FIND "${_other_dir}" "${_dir}/" _at)
    if(_at EQUAL 0)
      list(APPEND _inner ${_other_dir})
    endif()
  endforeach()
  set(${out} ${_inner} PARENT_SCOPE)
endfunction()

# The files of layer `name` that match `patterns` ("*.cpp"), in its folder
# and its subfolders, leaving out those of the layers inside it.
function(tarnel_layer_files name out)
  set(_dir ${TARNEL_SOURCE_ROOT}/${TARNEL_LAYER_DIR_${name}})
  set(_globs "")
  foreach(_pattern IN LISTS ARGN)
    list(APPEND _globs ${_dir}/${_pattern})
  endforeach()
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${_globs})
  tarnel_layer_subfolders(${name} _inner)
  foreach(_inner_dir IN LISTS _inner)
    list(FILTER _files EXCLUDE REGEX "^${_inner_dir}/")
  endforeach()
  set(${out} ${_files} PARENT_SCOPE)
endfunction()

# Mirrors folder `src` at `dst` by links, leaving out the folders of layers
# inside it: a folder with none is one link, one with some a real folder of
# links to its other entries.
function(_tarnel_mirror_folder src dst layer_dirs)
  set(_holds_layer FALSE)
  foreach(_layer_dir IN LISTS layer_dirs)
    string(FIND "${_layer_dir}" "${src}/" _at)
    if(_at EQUAL 0)
      set(_holds_layer TRUE)
    endif()
  endforeach()
  if(NOT _holds_layer)
    file(CREATE_LINK ${src} ${dst} SYMBOLIC)
    return()
  endif()
  file(MAKE_DIRECTORY ${dst})
  file(GLOB _entries LIST_DIRECTORIES true RELATIVE ${src} ${src}/*)
  foreach(_entry IN LISTS _entries)
    if(NOT "${src}/${_entry}" IN_LIST layer_dirs)
      _tarnel_mirror_folder(${src}/${_entry} ${dst}/${_entry} "${layer_dirs}")
    endif()
  endforeach()
endfunction()

# Writes layer_include/<name>/ in the build tree (made anew at each
# configure) and returns its path: the layer's own folder and those of the
# layers below it, under the names their headers are included by.
function(tarnel_layer_include_dir name out)
  set(_root ${CMAKE_BINARY_DIR}/layer_include/${name})
  file(REMOVE_RECURSE ${_root})
  file(MAKE_DIRECTORY ${_root})
  set(_layer_dirs "")
  foreach(_layer IN LISTS TARNEL_LAYERS)
    list(APPEND _layer_dirs ${TARNEL_SOURCE_ROOT}/${TARNEL_LAYER_DIR_${_layer}})
  endforeach()
  # Outer folders first, so that usb/ stands before usb/sim goes into it.
  set(_shown "")
  foreach(_layer ${name} ${TARNEL_LAYER_BELOW_${name}})
    list(APPEND _shown ${TARNEL_LAYER_DIR_${_layer}})
  endforeach()
  list(SORT _shown)
  foreach(_dir IN LISTS _shown)
    string(REGEX REPLACE "^src/" "" _name ${_dir})
    get_filename_component(_parent ${_root}/${_name} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    _tarnel_mirror_folder(${TARNEL_SOURCE_ROOT}/${_dir} ${_root}/${_name} "${_layer_dirs}")
  endforeach()
  set(${out} ${_root} PARENT_SCOPE)
endfunction()

# The static library tarnel_<name> of every source file of the layer
# (files are added by dropping them in; no list to keep in step), linking
# the layers it uses; a layer without sources is headers only.
function(tarnel_add_layer name)
  tarnel_layer_files(${name} _src *.cpp *.cc *.c)
  tarnel_layer_include_dir(${name} _include)
  set(_links "")
  foreach(_used IN LISTS TARNEL_LAYER_USES_${name})
    list(APPEND _links tarnel_${_used})
  endforeach()
  list(APPEND _links ${TARNEL_LAYER_LIBS_${name}})
  if(_src)
    add_library(tarnel_${name} STATIC ${_src})
    set(_scope PUBLIC)
  else()
    add_library(tarnel_${name} INTERFACE)
    set(_scope INTERFACE)
  endif()
  target_include_directories(tarnel_${name} ${_scope} ${_include})
  target_link_libraries(tarnel_${name} ${_scope} ${_links})
endfunction()
