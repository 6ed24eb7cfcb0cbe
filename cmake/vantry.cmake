# Precompiled headers: the standard library's and the third-party headers that many files of a
# target include are parsed once per target instead of once per file. Every file still includes
# what it uses (a build with -DVANTRY_PCH=OFF shows a missing include); file-local helpers keep
# file scope, unlike in a unity build.
set(vantry_pch_std
  <algorithm> <chrono> <cstdint> <cstring> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <sstream> <string> <string_view> <system_error> <thread> <utility> <vector>)
# g++ 12 reports a false -Warray-bounds in the inlined copies of std::string (as it reports a
# false -Wrestrict on 32-bit targets, cmake/toolchain-mips-common.cmake) in a few files once the
# standard headers come precompiled. With -Werror that would fail sound code, so those files are
# compiled without the precompiled headers:
#   set_source_files_properties(file.cc PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
# The headers for the targets whose files include core/json.h:
set(vantry_pch_json <boost/json/value.hpp>)

function(vantry_precompile name)
  if(VANTRY_PCH)
    target_precompile_headers(${name} PRIVATE ${vantry_pch_std} ${ARGN})
  endif()
endfunction()

# vantry_library(NAME SOURCES... [DEPS ...] [PCH header...]): one static library of our own,
# warnings as errors, includes rooted at src/, the standard headers (and PCH) precompiled.
function(vantry_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS;PCH" ${ARGN})
  if(NOT ARG_SOURCES)
    # Headers only, so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  vantry_precompile(${name} ${ARG_PCH})
endfunction()

# vantry_test(NAME SOURCES... DEPS library [helpers...] [PCH header...]): one GoogleTest binary
# for one library of ours, with the shared test helpers (tests/testing), labelled "unit" so the
# sanitizer build can pick the unit tests; GoogleTest and the standard headers precompiled.
# The library (the first of DEPS) is linked whole, not just the objects the tests reach: every
# call it makes must then resolve within its own dependencies, so a call into a layer above it
# fails to link here even when no test runs that code.
function(vantry_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;PCH" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror)
  list(GET ARG_DEPS 0 library)
  target_link_options(${name} PRIVATE
    "LINKER:--whole-archive" "$<TARGET_FILE:${library}>" "LINKER:--no-whole-archive")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vantry_testing GTest::gtest GTest::gmock
    GTest::gtest_main)
  vantry_precompile(${name} <gtest/gtest.h> ${ARG_PCH})
  set(labels unit ${ARG_LABELS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${labels}")
endfunction()
