# The Linux package, plyx-thumbnailer_VERSION_ARCH.deb, made by CPack from
# the install rules (cpack --preset linux-release). The MIME database is
# updated by shared-mime-info's trigger on /usr/share/mime/packages, so the
# package has no maintainer scripts of its own.
include(GNUInstallDirs)

set(PLYX_DEB_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/plyx-thumbnailer")
set(PLYX_DEB_STAGE "${CMAKE_BINARY_DIR}/packaging")

# Debian wants the changelog and manual page compressed, without the
# timestamp gzip records by default.
configure_file(packaging/deb/changelog.in "${PLYX_DEB_STAGE}/changelog" @ONLY)
configure_file(packaging/deb/plyx-thumbnail.1 "${PLYX_DEB_STAGE}/plyx-thumbnail.1" @ONLY)
find_program(PLYX_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT "${PLYX_DEB_STAGE}/changelog.gz" "${PLYX_DEB_STAGE}/plyx-thumbnail.1.gz"
  COMMAND "${PLYX_GZIP}" -9nkf changelog plyx-thumbnail.1
  DEPENDS "${PLYX_DEB_STAGE}/changelog" "${PLYX_DEB_STAGE}/plyx-thumbnail.1"
  WORKING_DIRECTORY "${PLYX_DEB_STAGE}"
  VERBATIM)
add_custom_target(plyx_package_documents ALL DEPENDS "${PLYX_DEB_STAGE}/changelog.gz")

install(FILES packaging/deb/copyright "${PLYX_DEB_STAGE}/changelog.gz" DESTINATION "${PLYX_DEB_DOC_DIR}")
install(FILES "${PLYX_DEB_STAGE}/plyx-thumbnail.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plyx-thumbnailer)
set(CPACK_PACKAGE_VENDOR "PLYX Thumbnails developers")
set(CPACK_PACKAGE_CONTACT "PLYX Thumbnails developers <developers@plyx-thumbnails.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "thumbnails of PLYX documents for file managers")
set(CPACK_PACKAGE_DESCRIPTION
    "File managers that use freedesktop thumbnailers (GNOME Files and other\n"
    "users of gnome-desktop, XFCE's Thunar through tumbler) show the preview\n"
    "picture stored in PLYX documents, format versions 3 to 6, as their\n"
    "thumbnail. plyx-thumbnail makes the thumbnail with the same handler code\n"
    "the Windows Shell runs, and writes it as a PNG file.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The same .deb from the same source: CPack gives every entry (and the ar
# members) the time SOURCE_DATE_EPOCH names, in sorted order, and writes
# gzip without a time. CPackProject.cmake sets it when cpack runs, from the
# time this configuration chose (cmake/Reproducible.cmake).
set(CPACK_PLYX_SOURCE_DATE_EPOCH "${PLYX_SOURCE_DATE_EPOCH}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/WriteChecksums.cmake")
include(CPack)
