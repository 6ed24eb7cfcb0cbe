# Precompiled headers: the standard library's and the third-party headers that many files
# include are parsed once instead of once per file. Each set is built once, by a small target of
# its own, and reused by every target of ours (the flags that matter to the headers are the same
# everywhere; -Winvalid-pch with -Werror fails the build where they are not). Every file still
# includes what it uses (a build with -DVANTRY_PCH=OFF shows a missing include); file-local
# helpers keep file scope, unlike in a unity build.
#
# g++ 12 reports a false -Warray-bounds in the inlined copies of std::string (as it reports a
# false -Wrestrict on 32-bit targets, cmake/toolchain-mips-common.cmake) in a few files once the
# standard headers come precompiled. With -Werror that would fail sound code, so those files are
# compiled without the precompiled headers:
#   set_source_files_properties(file.cc PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
set(vantry_pch_std
  <algorithm> <chrono> <cstdint> <cstring> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <sstream> <string> <string_view> <system_error> <thread> <utility> <vector>)
# For the targets whose files include core/json.h (PCH_JSON below).
set(vantry_pch_json <boost/json/value.hpp>)

# Test code needs no -O2 (the libraries it tests keep theirs); -O1 compiles it a quarter faster.
set(vantry_test_options -Wall -Wextra -Werror $<$<CONFIG:Release>:-O1>)

# vantry_pch_set(NAME OPTIONS... LINKS... HEADERS...): the target that builds one set.
function(vantry_pch_set name)
  cmake_parse_arguments(ARG "" "" "OPTIONS;LINKS;HEADERS" ${ARGN})
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cc)
  target_compile_options(${name} PRIVATE ${ARG_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

if(VANTRY_PCH)
  vantry_pch_set(vantry_pch_lib OPTIONS -Wall -Wextra -Werror LINKS Threads::Threads
    HEADERS ${vantry_pch_std})
  vantry_pch_set(vantry_pch_lib_json OPTIONS -Wall -Wextra -Werror
    LINKS Threads::Threads Boost::json Boost::system HEADERS ${vantry_pch_std} ${vantry_pch_json})
  vantry_pch_set(vantry_pch_test OPTIONS ${vantry_test_options}
    LINKS Threads::Threads GTest::gtest HEADERS ${vantry_pch_std} <gtest/gtest.h>)
  vantry_pch_set(vantry_pch_test_json OPTIONS ${vantry_test_options}
    LINKS Threads::Threads GTest::gtest Boost::json Boost::system
    HEADERS ${vantry_pch_std} <gtest/gtest.h> ${vantry_pch_json})
endif()

# Reuses the set base (or base_json with json true) in target name.
function(vantry_precompile name base json)
  if(NOT VANTRY_PCH)
    return()
  endif()
  if(json)
    target_precompile_headers(${name} REUSE_FROM ${base}_json)
  else()
    target_precompile_headers(${name} REUSE_FROM ${base})
  endif()
endfunction()

# vantry_library(NAME SOURCES... [DEPS ...] [PCH_JSON]): one static library of our own, warnings
# as errors, includes rooted at src/, the standard headers (and with PCH_JSON Boost.JSON's)
# precompiled.
function(vantry_library name)
  cmake_parse_arguments(ARG "PCH_JSON" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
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
  vantry_precompile(${name} vantry_pch_lib "${ARG_PCH_JSON}")
endfunction()

# vantry_test(NAME SOURCES... DEPS library [helpers...] [PCH_JSON]): one GoogleTest binary
# for one library of ours, with the shared test helpers (tests/testing), labelled "unit" so the
# sanitizer build can pick the unit tests; GoogleTest and the standard headers precompiled.
# The library (the first of DEPS) is linked whole, not just the objects the tests reach: every
# call it makes must then resolve within its own dependencies, so a call into a layer above it
# fails to link here even when no test runs that code.
function(vantry_test name)
  cmake_parse_arguments(ARG "PCH_JSON" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${vantry_test_options})
  list(GET ARG_DEPS 0 library)
  target_link_options(${name} PRIVATE
    "LINKER:--whole-archive" "$<TARGET_FILE:${library}>" "LINKER:--no-whole-archive")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vantry_testing GTest::gtest GTest::gmock
    GTest::gtest_main)
  vantry_precompile(${name} vantry_pch_test "${ARG_PCH_JSON}")
  set(labels unit ${ARG_LABELS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${labels}")
endfunction()
