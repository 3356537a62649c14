# Upstream's own test suite (tests/runtests) on the Expat source this build
# embeds, patches and all: built by upstream's CMake project as upstream
# builds it, in a tree of its own (upstream's project registers the test
# with a runner of its own, which would run Wine in the user's prefix), with
# the settings and flags of the embedded library (cmake/Expat.cmake), and run
# as the test expat_runtests: natively, or under Wine in this build's prefix.
# Included by tests/CMakeLists.txt where PLYX_EXPAT_TESTS is on.
if(NOT TARGET expat)
  message(FATAL_ERROR "PLYX_EXPAT_TESTS needs a build of the Expat source (a Windows, sanitizer or fuzzing "
                      "build, or PLYX_EXPAT_FROM_SOURCE=ON)")
endif()

# The flags of interface targets as command-line text, for a project that
# cannot link the targets themselves. KIND is COMPILE (options and
# definitions) or LINK.
function(plyx_flags_as_text out kind)
  set(text "")
  foreach(target IN LISTS ARGN)
    set(values "")
    if(kind STREQUAL "COMPILE")
      get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
      get_target_property(definitions ${target} INTERFACE_COMPILE_DEFINITIONS)
      if(options)
        list(APPEND values ${options})
      endif()
      if(definitions)
        list(TRANSFORM definitions PREPEND "-D")
        list(APPEND values ${definitions})
      endif()
    else()
      get_target_property(options ${target} INTERFACE_LINK_OPTIONS)
      if(options)
        list(TRANSFORM options REPLACE "^LINKER:" "-Wl,")
        list(APPEND values ${options})
      endif()
    endif()
    foreach(value IN LISTS values)
      if(value MATCHES "\\$<")
        message(FATAL_ERROR "${target}: '${value}' cannot be passed on as text")
      endif()
      string(APPEND text " ${value}")
    endforeach()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

plyx_flags_as_text(compile_flags COMPILE ${PLYX_EXPAT_FLAG_TARGETS})
if(PLYX_SANITIZE)
  # At the debug build's -O0 the suite takes over 200 s under the
  # sanitizers, half of it in the test that feeds 2 GiB; -O1, the level the
  # sanitizers' authors recommend for speed, takes about 75 s.
  string(APPEND compile_flags " -O1")
endif()
plyx_flags_as_text(link_flags LINK ${PLYX_EXPAT_FLAG_TARGETS} plyx_static_runtime)

set(options "")
foreach(option IN LISTS PLYX_EXPAT_OPTIONS)
  if(NOT option MATCHES "^EXPAT_BUILD_TESTS=")
    list(APPEND options "-D${option}")
  endif()
endforeach()
set(tree "${CMAKE_BINARY_DIR}/expat-tests")
set(runtests "${tree}/tests/runtests${CMAKE_EXECUTABLE_SUFFIX}")
include(ExternalProject)
ExternalProject_Add(plyx_expat_runtests
  SOURCE_DIR "${PLYX_EXPAT_SOURCE_DIR}"
  BINARY_DIR "${tree}"
  # The embedded library's settings, some of which only MSVC builds read.
  CMAKE_ARGS --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
             -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
             ${options} -DEXPAT_BUILD_TESTS=ON "-DCMAKE_C_FLAGS=${compile_flags}"
             "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}"
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target runtests
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${runtests}"
  INSTALL_COMMAND "")
# About 75 s under the sanitizers and 25 s under wine64 on this project's
# machines, loaded; the bound leaves room for a slower one.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME expat_runtests COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} "${runtests}")
else()
  add_test(NAME expat_runtests COMMAND "${runtests}")
endif()
# A fuse, not a measure: about 75 s under the sanitizers on an idle machine,
# it took over 600 s on one whose every core other builds kept busy.
set_tests_properties(expat_runtests PROPERTIES TIMEOUT 3600)
