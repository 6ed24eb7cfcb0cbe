# 32-bit MIPS, little-endian, static. Build the sysroot first: scripts/mips/build-sysroot.sh mipsel
set(VANTRY_MIPS_ARCH mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mips-common.cmake)
