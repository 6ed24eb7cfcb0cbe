# Static 32-bit MIPS executables, big-endian (mips) and little-endian (mipsel):
#   make mips mipsel   -> build-mips/vantry, build-mipsel/vantry (stripped)
#   make test-mips     -> for both: cross-build the executable and the unit tests of the
#                         libraries below the server (MIPS_TEST_DIRS), run those under qemu-user,
#                         run the API tests against the executable under qemu-user; then the
#                         cross-endian end-to-end checks of tests/mips with both executables
# The static libraries come from scripts/mips/build-sysroot.sh (cached in build-mips-sysroot/).
# The browser application is the host build's (built there once, embedded as it is).
MIPS_ARCHS := mips mipsel
MIPS_BUILD_TYPE ?= MinSizeRel
MIPS_PYTEST := PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider
MIPS_API_TESTS ?= tests/api
# The unit tests cross-built: the code where word size and byte order matter, and the asset box
# (inflated by the target's zlib). The HTTP layer above them runs under qemu through the API tests.
MIPS_TEST_DIRS ?= base;fileutils;core;db;store;assets
# Unit tests that cannot pass under qemu-user, with the reason:
# - a failed exec inside posix_spawn is reported as success, because qemu runs the CLONE_VFORK
#   child in an address space of its own and the child's error never reaches the parent.
MIPS_QEMU_SKIP := ^ChildProcessTest\.UnexecutableProgramDoesNotStart$$

.PHONY: mips-sysroot $(MIPS_ARCHS) test-mips $(MIPS_ARCHS:%=%-test) $(MIPS_ARCHS:%=%-tests-build) \
  $(MIPS_ARCHS:%=%-api) \
  test-mips-e2e clean-mips

mips-sysroot: deps
	@bash scripts/install-deps.sh mips
	@bash scripts/mips/build-sysroot.sh $(MIPS_ARCHS)

# The host build's browser application, brought up to date.
.PHONY: mips-web
mips-web: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target web_dist

# Configure step of one byte order; reruns when the build directory is new or CMAKE_FLAGS changed.
build-mips/build.ninja build-mipsel/build.ninja: build-%/build.ninja: build-%/cmake-flags.txt | mips-sysroot mips-web
	cmake -S . -B build-$* -G Ninja -DCMAKE_BUILD_TYPE=$(MIPS_BUILD_TYPE) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-$*.cmake -DVANTRY_BENCH=OFF \
	  "-DVANTRY_ONLY_TESTS=$(MIPS_TEST_DIRS)" -DVANTRY_WEB_DIST_PREBUILT=$(CURDIR)/$(BUILD)/web/dist \
	  $(CMAKE_FLAGS)

$(MIPS_ARCHS): %: mips-sysroot mips-web build-%/build.ninja
	cmake --build build-$* -j $(JOBS) --target vantry
	$*-linux-gnu-strip build-$*/vantry
	@ls -l build-$*/vantry

# The tree's binaries (the executable and the tests of MIPS_TEST_DIRS) cross-built, then the
# unit-labelled tests run under qemu (CTest prefixes each with the emulator that the toolchain
# file names).
$(MIPS_ARCHS:%=%-tests-build): %-tests-build: mips-sysroot mips-web build-%/build.ninja
	cmake --build build-$* -j $(JOBS)
$(MIPS_ARCHS:%=%-test): %-test: %-tests-build
	cd build-$* && ctest --output-on-failure -j $(JOBS) $(if $(CTEST_TIMEOUT),--timeout $(CTEST_TIMEOUT)) -L unit -E '$(MIPS_QEMU_SKIP)'

# The API tests start the executable named by VANTRY_BIN: a two-line wrapper runs it under qemu.
# The executable gets the sysroot's C.UTF-8 locale (LOCPATH), as the unit tests do: the host's
# locale files are in another byte order, and tar archives name files in UTF-8 only where a UTF-8
# locale exists.
$(MIPS_ARCHS:%=%-api): %-api: %
	printf '#!/bin/sh\nexec qemu-%s-static -E LOCPATH=%s "$$(dirname "$$0")/vantry" "$$@"\n' \
	  $* $(abspath $(or $(VANTRY_SYSROOT_DIR),build-mips-sysroot))/$*/locale >build-$*/vantry-qemu
	chmod +x build-$*/vantry-qemu
	VANTRY_BIN=$(CURDIR)/build-$*/vantry-qemu $(MIPS_PYTEST) $(MIPS_API_TESTS)

test-mips-e2e: $(MIPS_ARCHS)
	VANTRY_MIPS_BIN=$(CURDIR)/build-mips/vantry VANTRY_MIPSEL_BIN=$(CURDIR)/build-mipsel/vantry \
	  $(MIPS_PYTEST) tests/mips

test-mips: $(MIPS_ARCHS:%=%-test) $(MIPS_ARCHS:%=%-api) test-mips-e2e

clean-mips:
	rm -rf $(MIPS_ARCHS:%=build-%)
