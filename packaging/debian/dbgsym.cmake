# Run by cpack after the packages are made (CPACK_POST_BUILD_SCRIPTS): the
# debug-symbol package CPack writes lists its files in md5sums by their paths
# in CPack's staging folder, and has no documentation folder. This rebuilds
# it with paths relative to the root, as dpkg checks them, and with
# usr/share/doc/tarnel-dbgsym as a link to the main package's folder (whose
# copyright and changelog cover it).
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(_package ${CPACK_PACKAGE_FILES})
  if(NOT _package MATCHES "-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  set(_tree "${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-rebuild")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND ${DPKG_DEB} --raw-extract "${_package}" "${_tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${_tree}/DEBIAN/md5sums" _sums)
  string(REGEX REPLACE "  /[^\n]*-dbgsym/" "  " _sums "${_sums}")
  file(WRITE "${_tree}/DEBIAN/md5sums" "${_sums}")
  file(MAKE_DIRECTORY "${_tree}/usr/share/doc")
  file(CREATE_LINK ${CPACK_PACKAGE_NAME} "${_tree}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym" SYMBOLIC)
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build "${_tree}" "${_package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${_tree}")
endforeach()
