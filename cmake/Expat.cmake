# Expat: the system library natively; for Windows, Debian's source (fetched
# by tools/setup.sh into .deps/expat) built here and linked statically.
if(NOT WIN32)
  find_package(EXPAT REQUIRED)
  add_library(plyx_expat INTERFACE)
  target_link_libraries(plyx_expat INTERFACE EXPAT::EXPAT)
  return()
endif()

set(PLYX_EXPAT_SOURCE_DIR "${CMAKE_SOURCE_DIR}/.deps/expat/expat" CACHE PATH "Expat source tree for Windows builds")
if(NOT EXISTS "${PLYX_EXPAT_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "No Expat source at ${PLYX_EXPAT_SOURCE_DIR}: run tools/setup.sh first")
endif()

set(EXPAT_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(EXPAT_BUILD_TOOLS OFF CACHE BOOL "" FORCE)
set(EXPAT_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(EXPAT_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(EXPAT_BUILD_DOCS OFF CACHE BOOL "" FORCE)
set(EXPAT_BUILD_PKGCONFIG OFF CACHE BOOL "" FORCE)
set(EXPAT_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
set(EXPAT_MSVC_STATIC_CRT OFF CACHE BOOL "" FORCE)
add_subdirectory("${PLYX_EXPAT_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/expat" EXCLUDE_FROM_ALL)

# Debian's patches test "#if XML_DTD == 1"; the generated header defines the
# two switches without a value, so give them one.
set(_expat_config "${CMAKE_BINARY_DIR}/expat/expat_config.h")
file(READ "${_expat_config}" _content)
string(REGEX REPLACE "#define XML_DTD[ \t]*\n" "#define XML_DTD 1\n" _content "${_content}")
string(REGEX REPLACE "#define XML_NS[ \t]*\n" "#define XML_NS 1\n" _content "${_content}")
file(WRITE "${_expat_config}" "${_content}")

add_library(plyx_expat INTERFACE)
target_link_libraries(plyx_expat INTERFACE expat)
target_compile_definitions(plyx_expat INTERFACE XML_STATIC)
