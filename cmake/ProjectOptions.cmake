# Warnings and sanitizers as an interface target that every project target
# links, so that nothing is set globally. The sanitizers and fuzzing
# instrumentation alone are plyx_instrumentation, which the Expat built
# here takes too (cmake/Expat.cmake).
add_library(plyx_options INTERFACE)
add_library(plyx_instrumentation INTERFACE)
target_link_libraries(plyx_options INTERFACE plyx_instrumentation)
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
  # table names only system DLLs.
  target_link_options(plyx_options INTERFACE -static-libgcc -static-libstdc++ -static)
endif()
