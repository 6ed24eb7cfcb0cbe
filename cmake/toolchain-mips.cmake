# 32-bit MIPS, big-endian, static. Build the sysroot first: scripts/mips/build-sysroot.sh mips
set(VANTRY_MIPS_ARCH mips)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mips-common.cmake)
