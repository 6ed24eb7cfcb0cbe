# Shared part of the 32-bit MIPS toolchains (hard-float mips32r2, o32, static glibc).
# The including file sets VANTRY_MIPS_ARCH to mips (big-endian) or mipsel (little-endian).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(VANTRY_MIPS_TRIPLE ${VANTRY_MIPS_ARCH}-linux-gnu)
set(CMAKE_C_COMPILER ${VANTRY_MIPS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VANTRY_MIPS_TRIPLE}-g++)
set(CMAKE_AR ${VANTRY_MIPS_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VANTRY_MIPS_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${VANTRY_MIPS_TRIPLE}-strip CACHE FILEPATH "")

# Static libraries built by scripts/mips/build-sysroot.sh.
set(VANTRY_SYSROOT_DIR ${CMAKE_CURRENT_LIST_DIR}/../build-mips-sysroot CACHE PATH
    "Directory holding one static sysroot per byte order")
get_filename_component(VANTRY_SYSROOT ${VANTRY_SYSROOT_DIR}/${VANTRY_MIPS_ARCH} ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH ${VANTRY_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# 64-bit off_t and time_t on a 32-bit target: files over 2 GiB, dates after 2038. The sysroot's
# libraries are built with the same flags, so the types agree across their interfaces.
# Sections per function plus --gc-sections keep only the code the executable calls.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -ffunction-sections -fdata-sections")
# g++ 12 reports a false -Wrestrict inside std::string's inlined copies when size_t is 32 bits
# (GCC bug 105329); with -Werror that would fail sound code.
set(CMAKE_CXX_FLAGS_INIT
    "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -ffunction-sections -fdata-sections -Wno-restrict")
# One self-contained executable; 64-bit atomics are not lock-free here and live in libatomic.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections")
# Our code is optimised once more as a whole at the link (a router's flash is small: about 3 %
# less than the sum of the separately optimised parts).
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
set(CMAKE_C_STANDARD_LIBRARIES "-latomic" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "-latomic" CACHE STRING "")

# Test programs (and gtest's test discovery) run under user-mode emulation. qemu-user does not
# fix up unaligned accesses, which makes it stricter than the hardware: keep it that way.
# LOCPATH gives them a C.UTF-8 locale in their own byte order (the sysroot's).
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-${VANTRY_MIPS_ARCH}-static -E LOCPATH=${VANTRY_SYSROOT}/locale)
