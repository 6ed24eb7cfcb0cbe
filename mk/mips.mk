# Static 32-bit MIPS executables, big-endian (mips) and little-endian (mipsel):
#   make mips mipsel   -> build-mips/vantry, build-mipsel/vantry (stripped)
#   make test-mips     -> cross-builds everything and runs the unit tests of both under qemu
# The static libraries come from scripts/mips/build-sysroot.sh (cached in build-mips-sysroot/).
MIPS_ARCHS := mips mipsel
MIPS_BUILD_TYPE ?= RelWithDebInfo

.PHONY: mips-sysroot $(MIPS_ARCHS) test-mips $(MIPS_ARCHS:%=%-test) clean-mips

mips-sysroot: deps
	@bash scripts/mips/build-sysroot.sh $(MIPS_ARCHS)

# Configure step of one byte order; reruns only when the build directory is new.
build-mips/build.ninja build-mipsel/build.ninja: build-%/build.ninja: | mips-sysroot
	cmake -S . -B build-$* -G Ninja -DCMAKE_BUILD_TYPE=$(MIPS_BUILD_TYPE) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-$*.cmake $(CMAKE_FLAGS)

$(MIPS_ARCHS): %: mips-sysroot build-%/build.ninja
	cmake --build build-$* -j $(JOBS) --target vantry
	$*-linux-gnu-strip build-$*/vantry
	@ls -l build-$*/vantry

# Every test binary of the tree, cross-built, then the unit-labelled ones run under qemu
# (CTest prefixes each with the emulator named by the toolchain file).
$(MIPS_ARCHS:%=%-test): %-test: mips-sysroot build-%/build.ninja
	cmake --build build-$* -j $(JOBS)
	cd build-$* && ctest --output-on-failure -j $(JOBS) -L unit

test-mips: $(MIPS_ARCHS:%=%-test)

clean-mips:
	rm -rf $(MIPS_ARCHS:%=build-%)
