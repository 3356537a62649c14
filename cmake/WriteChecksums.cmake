# Writes SHA256SUMS beside the packages a user downloads (the installers and
# the .deb in the packages folder), in the format of sha256sum, so that
# "sha256sum -c SHA256SUMS" checks them. Run as a script: by CPack after it
# made the .deb (CPACK_POST_BUILD_SCRIPTS, CPACK_PACKAGE_FILES naming it), by
# the Windows build after the installers, with -D PLYX_PACKAGE_DIR=FOLDER,
# and by tools/sign_release.sh after signing. Whatever the folder holds is
# listed, so the sums stay right whichever workflow ran last.
if(NOT PLYX_PACKAGE_DIR AND CPACK_PACKAGE_FILES)
  list(GET CPACK_PACKAGE_FILES 0 _first)
  get_filename_component(PLYX_PACKAGE_DIR "${_first}" DIRECTORY)
endif()
if(NOT IS_DIRECTORY "${PLYX_PACKAGE_DIR}")
  message(FATAL_ERROR "no packages folder: ${PLYX_PACKAGE_DIR}")
endif()
file(GLOB _packages RELATIVE "${PLYX_PACKAGE_DIR}" "${PLYX_PACKAGE_DIR}/*.msi" "${PLYX_PACKAGE_DIR}/*.deb")
list(SORT _packages)
set(_sums "")
foreach(_name IN LISTS _packages)
  file(SHA256 "${PLYX_PACKAGE_DIR}/${_name}" _hash)
  string(APPEND _sums "${_hash}  ${_name}\n")
endforeach()
file(WRITE "${PLYX_PACKAGE_DIR}/SHA256SUMS" "${_sums}")
