#!/usr/bin/env bash
# Builds one Debian source package as static libraries for one byte order; called by
# build-sysroot.sh, which owns the order of the packages and the logs.
# Usage: sysroot-package.sh ARCH PACKAGE DSC PREFIX WORKDIR JOBS
set -euo pipefail
arch=$1 name=$2 dsc=$3 prefix=$4 work=$5 jobs=$6
triple=$arch-linux-gnu

# Flags shared with the project: 64-bit file offsets and time, since time_t and off_t cross the
# libraries' interfaces (libarchive entries, OpenSSL times) and must mean the same on both sides.
abi_flags="-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64"

export CC=$triple-gcc CXX=$triple-g++ AR=$triple-ar RANLIB=$triple-ranlib STRIP=$triple-strip
# One section per function and datum, so that the executable's --gc-sections drops what it
# does not call.
sections="-ffunction-sections -fdata-sections"
# Optimised for size, as the project's own code is (the executable must fit a router's flash),
# except the compression codecs: every byte of an archive download goes through them.
opt=-Os
case $name in zlib | bzip2 | xz-utils) opt=-O2 ;; esac
export CFLAGS="$opt -fPIC $sections $abi_flags" CXXFLAGS="$opt -fPIC $sections $abi_flags"
export CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
autoconf_args=(--host="$triple" --prefix="$prefix" --disable-shared --enable-static)
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_SYSTEM_NAME=Linux
  -DCMAKE_SYSTEM_PROCESSOR=mips -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX"
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_FIND_ROOT_PATH="$prefix"
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY)

src=$work/$name
rm -rf "$src"
dpkg-source -x -q "$dsc" "$src" >/dev/null
cd "$src"

case $name in
  zlib)
    # zlib picks its own large-file mode (gzopen64 and friends) and refuses _TIME_BITS without it;
    # no time_t crosses its interface.
    CFLAGS="-O2 -fPIC $sections" ./configure --static --prefix="$prefix"
    make -j"$jobs" libz.a
    make install
    ;;
  bzip2)
    make -j"$jobs" CC="$CC" AR="$AR" RANLIB="$RANLIB" CFLAGS="$CFLAGS -D_REENTRANT -Wall" libbz2.a
    cp libbz2.a "$prefix/lib/"
    cp bzlib.h "$prefix/include/"
    ;;
  xz-utils)
    ./configure "${autoconf_args[@]}" --disable-xz --disable-xzdec --disable-lzmadec \
      --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls
    make -j"$jobs" -C src/liblzma
    make -C src/liblzma install
    ;;
  openssl)
    # CFLAGS and friends from the environment would replace OpenSSL's own; ours go as arguments
    # (after its own -O3, so $opt wins; SHA-1, SHA-256, AES and the big numbers are assembly).
    # The program needs hashes, HMAC, random bytes and a TLS 1.2/1.3 client; the old and
    # regional ciphers, DTLS, TLS 1.0/1.1, the message formats it never reads and the parts of
    # X.509 and TLS that it never asks for (OCSP, certificate transparency, RFC 3779 address
    # blocks, pre-shared keys) are left out, as are BLAKE2, CMAC and OCB, which TLS never uses.
    env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS -u CC -u CXX -u AR -u RANLIB \
      ./Configure linux-mips32 no-shared no-tests no-module no-dso no-engine \
      no-ssl3 no-dtls no-tls1 no-tls1_1 no-srp no-psk no-comp no-idea no-camellia no-aria \
      no-seed no-bf no-cast no-rc2 no-rc4 no-rc5 no-md4 no-mdc2 no-whirlpool no-rmd160 no-sm2 \
      no-sm3 no-sm4 no-gost no-cms no-ts no-cmp no-srtp no-sctp no-ec2m no-scrypt no-siphash \
      no-siv no-des no-dsa no-blake2 no-cmac no-ocb no-ocsp no-ct no-rfc3779 \
      no-ui-console no-legacy \
      --cross-compile-prefix="$triple-" --prefix="$prefix" --libdir=lib --openssldir=/etc/ssl \
      $abi_flags $sections -fPIC $opt
    make -j"$jobs" build_libs
    make install_dev
    ;;
  libxcrypt)
    [[ -x configure ]] || ./autogen.sh
    ./configure "${autoconf_args[@]}" --enable-hashes=strong,glibc --enable-obsolete-api=no \
      --disable-failure-tokens --disable-werror
    make -j"$jobs" install
    ;;
  re2)
    # The Debian sources drop the generated Unicode tables; they are made again from unicode-data
    # by a Python script (the system interpreter: it needs only the standard library).
    PATH=/usr/bin:$PATH make -j"$jobs" CXX="$CXX" AR="$AR" ARFLAGS=rsc \
      CXXFLAGS="$CXXFLAGS -pthread" REBUILD_TABLES=1 obj/libre2.a
    cp obj/libre2.a "$prefix/lib/"
    mkdir -p "$prefix/include/re2"
    cp re2/filtered_re2.h re2/re2.h re2/set.h re2/stringpiece.h "$prefix/include/re2/"
    ;;
  yaml-cpp)
    cmake -S . -B build "${cmake_args[@]}" -DYAML_CPP_BUILD_TESTS=OFF \
      -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF
    cmake --build build -j "$jobs"
    cmake --install build
    ;;
  libarchive)
    # The Debian patches touch the autotools inputs; regenerate with the local libtool, whose
    # version must match the macros.
    autoreconf -fi
    # Only the zlib, bzip2 and xz codecs: libxml2 would pull in ICU and quadruple the executable.
    # glibc's iconv stays: the ZIP writer needs it for UTF-8 names, and its UTF-8 conversions are
    # built in, so a static executable needs no conversion modules for them.
    ./configure "${autoconf_args[@]}" --without-xml2 --without-expat --without-openssl \
      --without-nettle --without-mbedtls --without-lz4 --without-zstd --without-lzo2 \
      --without-libb2 --without-cng --with-iconv --with-zlib --with-bz2lib --with-lzma \
      --disable-bsdtar --disable-bsdcat --disable-bsdcpio --disable-acl --disable-xattr
    make -j"$jobs" install
    ;;
  googletest)
    cmake -S . -B build "${cmake_args[@]}" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
    cmake --build build -j "$jobs"
    cmake --install build
    ;;
  *)
    echo "no recipe for $name" >&2
    exit 2
    ;;
esac
