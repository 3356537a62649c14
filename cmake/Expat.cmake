# Expat. The tool, the .deb and the plain native presets use the system
# library (Debian's libexpat1). The Windows modules link, statically, the
# source tools/setup.sh put in .deps/expat: an upstream release, or Debian's
# source where none was given (.deps/expat/ORIGIN says which). The sanitizer
# and fuzzing builds compile that same source, instrumented, so that they
# test the parser the modules ship. PLYX_EXPAT_FROM_SOURCE does the same for
# another native build (bench/expat_versions.sh compares the two).
option(PLYX_EXPAT_FROM_SOURCE "Native builds: link the Expat source in .deps/expat, not the system's" OFF)
if(NOT WIN32 AND NOT PLYX_SANITIZE AND NOT PLYX_FUZZ AND NOT PLYX_EXPAT_FROM_SOURCE)
  find_package(EXPAT REQUIRED)
  add_library(plyx_expat INTERFACE)
  target_link_libraries(plyx_expat INTERFACE EXPAT::EXPAT)
  return()
endif()

set(PLYX_EXPAT_SOURCE_DIR "${CMAKE_SOURCE_DIR}/.deps/expat/expat" CACHE PATH "Expat source tree for Windows builds")
set(_expat_origin_file "${PLYX_EXPAT_SOURCE_DIR}/../ORIGIN")
if(NOT EXISTS "${PLYX_EXPAT_SOURCE_DIR}/CMakeLists.txt" OR NOT EXISTS "${_expat_origin_file}")
  message(FATAL_ERROR "No Expat source at ${PLYX_EXPAT_SOURCE_DIR}: run tools/setup.sh first")
endif()
# Re-configure when setup replaces the source.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_expat_origin_file}")
file(STRINGS "${_expat_origin_file}" _expat_origin LIMIT_COUNT 1)
string(REPLACE " " ";" _expat_origin "${_expat_origin}")
list(GET _expat_origin 0 _expat_kind)
list(GET _expat_origin 1 _expat_version)

# Upstream's own CMake build, as its README shows for embedding: it makes
# expat_config.h from checks of the target (entropy sources, headers) that a
# build of ours would have to repeat for each release. A static library with
# general entities and their accounting (XML_GE, the amplification limits),
# 8-bit characters, and nothing else: no xmlwf, tests, examples or docs.
# 2.8.3's build leaves strict aliasing on (2.7.4 dropped -fno-strict-aliasing
# for -Wstrict-aliasing=3); 2.11's Changes bring it back, recommended to all
# who embed Expat, for violations GCC does not detect in code that 2.8.3
# already has (the reuse of m_atts, the hash tables), so it is set below.
# The same settings build upstream's test suite (cmake/ExpatTests.cmake).
set(PLYX_EXPAT_OPTIONS EXPAT_SHARED_LIBS=OFF EXPAT_GE=ON EXPAT_CHAR_TYPE=char EXPAT_BUILD_TOOLS=OFF
                       EXPAT_BUILD_EXAMPLES=OFF EXPAT_BUILD_TESTS=OFF EXPAT_BUILD_DOCS=OFF EXPAT_BUILD_FUZZERS=OFF
                       EXPAT_BUILD_PKGCONFIG=OFF EXPAT_ENABLE_INSTALL=OFF EXPAT_MSVC_STATIC_CRT=OFF)
foreach(option IN LISTS PLYX_EXPAT_OPTIONS)
  string(REPLACE "=" ";" option "${option}")
  list(GET option 0 name)
  list(GET option 1 value)
  set(${name} ${value} CACHE STRING "" FORCE)
endforeach()
add_subdirectory("${PLYX_EXPAT_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/expat" EXCLUDE_FROM_ALL)

# Expat's own flags, beside upstream's: -fno-strict-aliasing (above), and
# the project's hardening and instrumentation. The test suite's build reads
# the same targets (cmake/ExpatTests.cmake).
add_library(plyx_expat_flags INTERFACE)
target_compile_options(plyx_expat_flags INTERFACE -fno-strict-aliasing)
set(PLYX_EXPAT_FLAG_TARGETS plyx_expat_flags plyx_hardening plyx_instrumentation)

if(_expat_kind STREQUAL "debian")
  # Debian's patches test "#if XML_DTD == 1"; the generated header defines
  # the two switches without a value, so give them one.
  set(_expat_config "${CMAKE_BINARY_DIR}/expat/expat_config.h")
  file(READ "${_expat_config}" _content)
  string(REGEX REPLACE "#define XML_DTD[ \t]*\n" "#define XML_DTD 1\n" _content "${_content}")
  string(REGEX REPLACE "#define XML_NS[ \t]*\n" "#define XML_NS 1\n" _content "${_content}")
  file(WRITE "${_expat_config}" "${_content}")
  string(REGEX REPLACE "-.*$" "" _plain_version "${_expat_version}")
  set(PLYX_EXPAT_DESCRIPTION "expat ${_plain_version} (Debian ${_expat_version})")
else()
  # tools/expat_source.sh writes a second line for the upstream patches it
  # applied: "patches COUNT LAST_COMMIT SHA256".
  file(STRINGS "${_expat_origin_file}" _expat_patches REGEX "^patches ")
  if(_expat_patches)
    string(REPLACE " " ";" _expat_patches "${_expat_patches}")
    list(GET _expat_patches 1 _count)
    list(GET _expat_patches 2 _last)
    set(PLYX_EXPAT_DESCRIPTION "expat ${_expat_version} with ${_count} upstream patches (to ${_last})")
  else()
    set(PLYX_EXPAT_DESCRIPTION "expat ${_expat_version} (upstream release)")
  endif()
endif()

# Upstream's project links the library with the plain signature of
# target_link_libraries, which a keyword one may not join: the flags go in
# as the targets' properties.
foreach(flags IN LISTS PLYX_EXPAT_FLAG_TARGETS)
  target_compile_options(expat PRIVATE $<TARGET_PROPERTY:${flags},INTERFACE_COMPILE_OPTIONS>)
  target_compile_definitions(expat PRIVATE $<TARGET_PROPERTY:${flags},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()
if(NOT WIN32)
  # Linked into the native modules (shared objects).
  set_target_properties(expat PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()

add_library(plyx_expat INTERFACE)
target_link_libraries(plyx_expat INTERFACE expat)
target_compile_definitions(plyx_expat INTERFACE XML_STATIC)
