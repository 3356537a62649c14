# Toolchain file of the linux-release preset: the native compilers with the
# flags Debian builds its packages with (dpkg-buildflags, every hardening
# feature on), so that what the .deb ships is built as Debian would build it.
# Without dpkg-buildflags (not a Debian system) the defaults stay.
find_program(PLYX_DPKG_BUILDFLAGS dpkg-buildflags)
if(PLYX_DPKG_BUILDFLAGS)
  set(ENV{DEB_BUILD_MAINT_OPTIONS} "hardening=+all")
  foreach(kind IN ITEMS CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND "${PLYX_DPKG_BUILDFLAGS}" --get ${kind}
      WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}/.."  # -ffile-prefix-map maps the source tree to "."
      OUTPUT_VARIABLE plyx_${kind}
      OUTPUT_STRIP_TRAILING_WHITESPACE)
  endforeach()
  set(CMAKE_C_FLAGS_INIT "${plyx_CPPFLAGS} ${plyx_CFLAGS}")
  set(CMAKE_CXX_FLAGS_INIT "${plyx_CPPFLAGS} ${plyx_CXXFLAGS}")
  foreach(target IN ITEMS EXE SHARED MODULE)
    set(CMAKE_${target}_LINKER_FLAGS_INIT "${plyx_LDFLAGS}")
  endforeach()
endif()
