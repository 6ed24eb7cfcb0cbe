# vantry_library(NAME SOURCES... [DEPS ...]): one static library of our own, warnings as errors,
# includes rooted at src/.
function(vantry_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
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
endfunction()

# vantry_test(NAME SOURCES... DEPS library [helpers...]): one GoogleTest binary for one library
# of ours, with the shared test helpers (tests/testing), labelled "unit" so the sanitizer build
# can pick the unit tests.
# The library (the first of DEPS) is linked whole, not just the objects the tests reach: every
# call it makes must then resolve within its own dependencies, so a call into a layer above it
# fails to link here even when no test runs that code.
function(vantry_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror)
  list(GET ARG_DEPS 0 library)
  target_link_options(${name} PRIVATE
    "LINKER:--whole-archive" "$<TARGET_FILE:${library}>" "LINKER:--no-whole-archive")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vantry_testing GTest::gtest GTest::gmock
    GTest::gtest_main)
  set(labels unit ${ARG_LABELS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${labels}")
endfunction()
