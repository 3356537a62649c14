# The Linux packages, made by CPack from the install rules (cpack --preset
# linux-release), one per component: plyx-thumbnailer_VERSION_ARCH.deb
# (component thumbnailer) and, where the KDE plugin is built,
# plyx-thumbnailer-kde_VERSION_ARCH.deb (component kde). The MIME database
# is updated by shared-mime-info's trigger on /usr/share/mime/packages, so
# neither has maintainer scripts of its own.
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
if(PLYX_BUILD_KDE_PLUGIN)
  install(FILES packaging/deb/copyright "${PLYX_DEB_STAGE}/changelog.gz"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/plyx-thumbnailer-kde" COMPONENT kde)
endif()
install(FILES "${PLYX_DEB_STAGE}/plyx-thumbnail.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plyx-thumbnailer)
set(CPACK_PACKAGE_VENDOR "PLYX Thumbnails developers")
set(CPACK_PACKAGE_CONTACT "PLYX Thumbnails developers <developers@plyx-thumbnails.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Each package's description starts with its own summary line (no
# CPACK_PACKAGE_DESCRIPTION_SUMMARY, which CPack would put above both).
set(CPACK_DEBIAN_THUMBNAILER_DESCRIPTION
    "thumbnails of PLYX documents for file managers\n"
    "File managers that use freedesktop thumbnailers (GNOME Files and other\n"
    "users of gnome-desktop, XFCE's Thunar through tumbler) show the preview\n"
    "picture stored in PLYX documents, format versions 3 to 6, as their\n"
    "thumbnail. plyx-thumbnail makes the thumbnail with the same handler code\n"
    "the Windows Shell runs, and writes it as a PNG file.")
string(REPLACE ";" "" CPACK_DEBIAN_THUMBNAILER_DESCRIPTION "${CPACK_DEBIAN_THUMBNAILER_DESCRIPTION}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE plyx-thumbnailer)
set(CPACK_COMPONENTS_ALL thumbnailer)
set(CPACK_DEBIAN_THUMBNAILER_PACKAGE_NAME plyx-thumbnailer)
if(PLYX_BUILD_KDE_PLUGIN)
  list(APPEND CPACK_COMPONENTS_ALL kde)
  set(CPACK_DEBIAN_KDE_PACKAGE_NAME plyx-thumbnailer-kde)
  set(CPACK_DEBIAN_KDE_PACKAGE_SECTION kde)
  # kio-extras holds KIO's thumbnail worker, which runs the plugin; Dolphin
  # only recommends it.
  set(CPACK_DEBIAN_KDE_PACKAGE_DEPENDS "plyx-thumbnailer (= ${PROJECT_VERSION}), kio-extras")
  set(CPACK_DEBIAN_KDE_DESCRIPTION
      "PLYX document thumbnails for Dolphin and other KDE programs\n"
      "Dolphin, Konqueror, Krusader and the Plasma desktop (KDE Frameworks 5)\n"
      "show the preview picture stored in PLYX documents, format versions 3 to\n"
      "6, as their thumbnail. The KIO thumbnail plugin makes it in process with\n"
      "the handler modules of plyx-thumbnailer.")
  string(REPLACE ";" "" CPACK_DEBIAN_KDE_DESCRIPTION "${CPACK_DEBIAN_KDE_DESCRIPTION}")
  # The plugin links the platform library of the main package's private
  # folder; dpkg-shlibdeps finds it in the build tree (the main package's
  # Depends line covers it).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/platform")
endif()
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
