# Bit-identical builds: the same source gives the same files whatever folder
# it is built in and whenever.
#
# PLYX_SOURCE_DATE_EPOCH is the one time any output may record (package
# entries, installer summary, .deb file times): SOURCE_DATE_EPOCH from the
# environment when the caller sets it, else the commit's time, else (a source
# tree without git) the date of the newest Debian changelog entry.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT _epoch MATCHES "^[0-9]+$")
    file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/deb/changelog.in" _trailer REGEX "^ -- " LIMIT_COUNT 1)
    string(REGEX REPLACE "^.*>  " "" _date "${_trailer}")
    execute_process(COMMAND date -u -d "${_date}" +%s OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
endif()
if(NOT _epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "no time for the build's outputs (SOURCE_DATE_EPOCH, git or packaging/deb/changelog.in)")
endif()
# Cached for tools/sign_release.sh, which signs with this time.
set(PLYX_SOURCE_DATE_EPOCH "${_epoch}" CACHE INTERNAL "the time the build's outputs record")

# Paths of the source and build folders become relative in everything the
# compiler writes (__FILE__, debug information). Directory-wide rather than
# on plyx_options: Expat's and GoogleTest's targets are compiled here too
# and do not link it. The build folder's map comes last, so GCC, which tries
# the last given first, maps a build folder inside the source tree as a whole.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
if(WIN32)
  # No link time in the PE header (its TimeDateStamp is then 0).
  add_link_options("LINKER:--no-insert-timestamp")
else()
  # The build tree's RUNPATH names folders relative to $ORIGIN: the build ID,
  # a hash over the linked file, then does not depend on the folder, and the
  # installed file keeps it after its RUNPATH is rewritten.
  set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
endif()
