# plyx_build_info: a generated header naming the project's version (from
# project(), the one place it is written) and the Expat the modules link,
# with Debian's package revision, for --version and the test logs.
if(WIN32)
  # Debian's source in .deps/expat, whose revision tools/setup.sh recorded.
  file(STRINGS "${PLYX_EXPAT_SOURCE_DIR}/../DEBIAN_VERSION" _debian_version LIMIT_COUNT 1)
else()
  # The system library; its package says which revision it is.
  execute_process(COMMAND dpkg-query -W -f=\${Version} libexpat1
                  OUTPUT_VARIABLE _debian_version ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(WIN32)
  string(REGEX REPLACE "-.*$" "" _expat_version "${_debian_version}")
else()
  set(_expat_version "${EXPAT_VERSION_STRING}")
endif()
set(PLYX_EXPAT_DESCRIPTION "expat ${_expat_version}")
if(_debian_version)
  string(APPEND PLYX_EXPAT_DESCRIPTION " (Debian ${_debian_version})")
endif()

configure_file("${CMAKE_CURRENT_LIST_DIR}/build_info.h.in" "${CMAKE_BINARY_DIR}/generated/build_info.h" @ONLY)
add_library(plyx_build_info INTERFACE)
target_include_directories(plyx_build_info INTERFACE "${CMAKE_BINARY_DIR}/generated")
