# Third-party libraries for the static MIPS builds: the same imported target names as the host
# branch of cmake/deps.cmake, taken from the sysroot that build-sysroot.sh made. Boost.JSON,
# Boost.URL and toml++ are compiled from their headers into vantry_cross_impl.
if(NOT VANTRY_SYSROOT OR NOT EXISTS ${VANTRY_SYSROOT}/include)
  message(FATAL_ERROR "No MIPS sysroot at '${VANTRY_SYSROOT}': run scripts/mips/build-sysroot.sh")
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

set(_vantry_sysroot_include ${VANTRY_SYSROOT}/include)
set(_vantry_sysroot_lib ${VANTRY_SYSROOT}/lib)

# vantry_cross_static(TARGET lib-file-name [DEPS...]): a static library of the sysroot.
function(vantry_cross_static target file)
  set(path ${_vantry_sysroot_lib}/${file})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${path} is missing: rebuild the sysroot (scripts/mips/build-sysroot.sh)")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${path}
    INTERFACE_INCLUDE_DIRECTORIES ${_vantry_sysroot_include}
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

# vantry_cross_headers(TARGET [DEPS...]): headers only (plus what must be linked with them).
function(vantry_cross_headers target)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_vantry_sysroot_include}
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

vantry_cross_static(ZLIB::ZLIB libz.a)
vantry_cross_static(vantry_cross_bz2 libbz2.a)
vantry_cross_static(vantry_cross_lzma liblzma.a Threads::Threads)
vantry_cross_static(OpenSSL::Crypto libcrypto.a Threads::Threads)
vantry_cross_static(OpenSSL::SSL libssl.a OpenSSL::Crypto)
vantry_cross_static(LibArchive::LibArchive libarchive.a vantry_cross_lzma vantry_cross_bz2 ZLIB::ZLIB)
vantry_cross_static(yaml-cpp libyaml-cpp.a)
vantry_cross_static(PkgConfig::RE2 libre2.a Threads::Threads)
vantry_cross_static(PkgConfig::LIBXCRYPT libcrypt.a)
vantry_cross_static(GTest::gtest libgtest.a Threads::Threads)
vantry_cross_static(GTest::gmock libgmock.a GTest::gtest)
vantry_cross_static(GTest::gtest_main libgtest_main.a GTest::gtest)
vantry_cross_static(GTest::gmock_main libgmock_main.a GTest::gmock)
set(OPENSSL_FOUND TRUE)
set(LibArchive_FOUND TRUE)
set(ZLIB_FOUND TRUE)
set(RE2_FOUND TRUE)
set(LIBXCRYPT_FOUND TRUE)

# The compiled parts of the header libraries, one file each, so that a program links only the
# parts it uses.
add_library(vantry_cross_impl STATIC
  ${CMAKE_CURRENT_LIST_DIR}/boost_json_impl.cc
  ${CMAKE_CURRENT_LIST_DIR}/boost_url_impl.cc
  ${CMAKE_CURRENT_LIST_DIR}/toml_impl.cc)
target_include_directories(vantry_cross_impl SYSTEM PRIVATE ${_vantry_sysroot_include})
# Each file compiles a whole library with its own settings: never in one batch.
set_target_properties(vantry_cross_impl PROPERTIES UNITY_BUILD OFF)
target_compile_definitions(vantry_cross_impl PRIVATE TOML_HEADER_ONLY=0)

vantry_cross_headers(Boost::headers)
vantry_cross_headers(Boost::system Boost::headers)
vantry_cross_headers(Boost::json Boost::headers Boost::system vantry_cross_impl)
vantry_cross_headers(Boost::url Boost::headers Boost::system vantry_cross_impl)
vantry_cross_headers(tomlplusplus::tomlplusplus vantry_cross_impl)
set_property(TARGET tomlplusplus::tomlplusplus APPEND PROPERTY
  INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=0)
set(Boost_FOUND TRUE)
set(tomlplusplus_FOUND TRUE)
set(yaml-cpp_FOUND TRUE)
set(GTest_FOUND TRUE)
