# Warnings, sanitizers and hardening as an interface target that every
# project target links, so that nothing is set globally. Its parts that the
# Expat built here takes too (cmake/Expat.cmake): the sanitizers and fuzzing
# instrumentation (plyx_instrumentation) and the hardening (plyx_hardening);
# and what a Windows program needs to run anywhere (plyx_static_runtime).
add_library(plyx_options INTERFACE)
add_library(plyx_instrumentation INTERFACE)
add_library(plyx_hardening INTERFACE)
add_library(plyx_static_runtime INTERFACE)
target_link_libraries(plyx_options INTERFACE plyx_instrumentation plyx_hardening plyx_static_runtime)
target_compile_features(plyx_options INTERFACE cxx_std_20)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(plyx_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
                                                $<$<CXX_COMPILER_ID:GNU>:-Wno-non-virtual-dtor>)
  # GCC 12 warns of overlapping copies inside std::string's own inlined code
  # wherever a literal is added to a string (GCC bug 105329).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(plyx_options INTERFACE -Wno-restrict)
  endif()
endif()
# The test commands build with this on, so that a new warning fails them;
# a plain build leaves it off, for compilers newer than the project's.
option(PLYX_WARNINGS_AS_ERRORS "Make every compiler warning of the project's own code an error" OFF)
if(PLYX_WARNINGS_AS_ERRORS)
  target_compile_options(plyx_options INTERFACE -Werror)
endif()
if(PLYX_SANITIZE)
  target_compile_options(plyx_instrumentation INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                        -fno-sanitize-recover=undefined)
  target_link_options(plyx_instrumentation INTERFACE -fsanitize=address,undefined)
endif()
if(PLYX_FUZZ AND PLYX_COVERAGE)
  # The fuzz programs replay a corpus and count which lines it reached.
  target_compile_options(plyx_instrumentation INTERFACE -fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping)
  target_link_options(plyx_instrumentation INTERFACE -fsanitize=fuzzer-no-link -fprofile-instr-generate)
elseif(PLYX_FUZZ)
  # Everything instrumented for coverage; the fuzz programs add the driver.
  target_compile_options(plyx_instrumentation INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                                                        -fno-sanitize-recover=undefined)
  target_link_options(plyx_instrumentation INTERFACE -fsanitize=address,undefined)
endif()
if(PLYX_TSAN)
  target_compile_options(plyx_instrumentation INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(plyx_instrumentation INTERFACE -fsanitize=thread)
endif()
if(WIN32)
  # Self-contained modules: the C and C++ runtimes go inside, so the import
  # table names only system DLLs (libssp, below, too).
  target_link_options(plyx_static_runtime INTERFACE -static-libgcc -static-libstdc++ -static)

  # What Microsoft's compiler and linker give a module by default, as far as
  # this toolchain can (docs/security.md has the table): stack cookies in
  # every function with an array or an address-taken local, checked at its
  # return (GCC's libssp holds the guard and the failure routine), and the
  # checked forms of memcpy, sprintf and the like where the compiler knows
  # the size of the destination (mingw-w64's headers, libssp's functions).
  # Plain lists, no generator expressions: the Expat test build takes them as
  # text (cmake/ExpatTests.cmake).
  target_compile_options(plyx_hardening INTERFACE -fstack-protector-strong)
  target_compile_definitions(plyx_hardening INTERFACE _FORTIFY_SOURCE=2)
  target_link_options(plyx_hardening INTERFACE -fstack-protector-strong)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # i386 images without a SafeSEH table may run any exception handler
    # their stack names; GNU ld makes no such table, but it can mark an image
    # that registers none ("no SEH"): GCC's i386 code unwinds with DWARF
    # tables and mingw-w64's runtime registers no handler frame, so that is
    # true of everything built here. tools/pe_check.py checks both.
    target_link_options(plyx_hardening INTERFACE -Wl,--no-seh)
  endif()
endif()
