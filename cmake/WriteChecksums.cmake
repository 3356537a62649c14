# Writes SHA256SUMS beside the packages a user downloads (the installers and
# the .debs in the packages folder), in the format of sha256sum, so that
# "sha256sum -c SHA256SUMS" checks them. Run as a script: with
# -D PLYX_PACKAGE_DIR=FOLDER by the Windows build after the installers and
# by tools/sign_release.sh after signing, and by CPack once it made the
# .debs, plyx-thumbnailer's and plyx-thumbnailer-kde's
# (CPACK_POST_BUILD_SCRIPTS, once for all the components), before it copies
# them from CPACK_PACKAGE_FILES into CPACK_PACKAGE_DIRECTORY. Whatever the folder holds is listed, so the
# sums stay right whichever workflow ran last.
if(NOT PLYX_PACKAGE_DIR)
  set(PLYX_PACKAGE_DIR "${CPACK_PACKAGE_DIRECTORY}")
endif()
if(NOT IS_DIRECTORY "${PLYX_PACKAGE_DIR}")
  message(FATAL_ERROR "no packages folder: ${PLYX_PACKAGE_DIR}")
endif()
file(GLOB _found "${PLYX_PACKAGE_DIR}/*.msi" "${PLYX_PACKAGE_DIR}/*.deb")
set(_names "")
foreach(_path IN LISTS _found CPACK_PACKAGE_FILES)
  get_filename_component(_name "${_path}" NAME)
  list(APPEND _names "${_name}")
  set("_path_of_${_name}" "${_path}")  # the package CPack just made wins
endforeach()
list(REMOVE_DUPLICATES _names)
list(SORT _names)
set(_sums "")
foreach(_name IN LISTS _names)
  file(SHA256 "${_path_of_${_name}}" _hash)
  string(APPEND _sums "${_hash}  ${_name}\n")
endforeach()
file(WRITE "${PLYX_PACKAGE_DIR}/SHA256SUMS" "${_sums}")
