# plyx_build_info: a generated header naming the project's version (from
# project(), the one place it is written) and the Expat the modules link,
# for --version and the test logs. cmake/Expat.cmake describes a source it
# builds; the system library's package says which revision it is.
if(NOT PLYX_EXPAT_DESCRIPTION)
  execute_process(COMMAND dpkg-query -W -f=\${Version} libexpat1
                  OUTPUT_VARIABLE _debian_version ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(PLYX_EXPAT_DESCRIPTION "expat ${EXPAT_VERSION_STRING}")
  if(_debian_version)
    string(APPEND PLYX_EXPAT_DESCRIPTION " (Debian ${_debian_version})")
  endif()
endif()

configure_file("${CMAKE_CURRENT_LIST_DIR}/build_info.h.in" "${CMAKE_BINARY_DIR}/generated/build_info.h" @ONLY)
add_library(plyx_build_info INTERFACE)
target_include_directories(plyx_build_info INTERFACE "${CMAKE_BINARY_DIR}/generated")
