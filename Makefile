# The two commands of the README: `make run` and `make test`.
# Each installs what is missing, configures, builds, then runs.
# In CI (CI=true) `make test` also runs the unit tests under ASan/UBSan, the engine's
# concurrency tests under ThreadSanitizer, and the static MIPS builds under qemu, and builds the
# libraries with clang's thread-safety analysis.
BUILD ?= build
# The API tests that CI also runs against each MIPS executable under qemu (a smoke run; the
# whole suite runs against the host executable).
MIPS_CI_API_TESTS ?= tests/api/test_routing.py tests/api/test_auth.py tests/api/test_resource_read.py tests/api/test_downloads.py
JOBS ?= $(shell sh scripts/jobs.sh)
# Debug builds carry line tables only: enough for the sanitizers' reports, quicker to build.
DEBUG_LINES := -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
CMAKE_FLAGS ?=
# `make run` serves this folder of the checkout (its database, configuration file and the files
# the accounts see), with the server's flags in ARGS: make run ARGS="--port 8080 -a 127.0.0.1".
RUN_DIR ?= run
ARGS ?=

.PHONY: all deps build run test test-sanitize clean FORCE

all: build

deps:
	@bash scripts/install-deps.sh

# The CMAKE_FLAGS a build directory was configured with. When they change, the directory is
# configured afresh (its cache dropped, so a flag taken out is gone too); its objects are kept.
%/cmake-flags.txt: FORCE
	@mkdir -p $*
	@if [ ! -f $@ ] || [ "$$(cat $@)" != '$(CMAKE_FLAGS)' ]; then \
	  rm -f $*/CMakeCache.txt $*/build.ninja; printf '%s\n' '$(CMAKE_FLAGS)' >$@; fi

$(BUILD)/build.ninja: $(BUILD)/cmake-flags.txt | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Builds only the executable (and the browser application it embeds).
run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target vantry
	@mkdir -p $(RUN_DIR)
	cd $(RUN_DIR) && exec $(abspath $(BUILD))/vantry $(ARGS)

ifneq ($(CI),true)
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
else
# CI runs the same tests and more. Trees that do not depend on each other build side by side (each
# with half the jobs), so the cores stay busy while one of them is in a serial step; every test
# run has the machine to itself, apart from the emulated smoke runs at the end.
HALF_JOBS := $(shell echo $$(( ($(JOBS) + 1) / 2 )))
# Each step is announced with the seconds since the start, so a slow step shows in the log; a test
# without a time limit of its own is stopped after CI_TEST_TIMEOUT seconds instead of hanging.
CI_START := $(shell date +%s)
CI_TEST_TIMEOUT ?= 300
CI_STEPS := ci-steps.log
step = @echo "== $(1) (at $$(( $$(date +%s) - $(CI_START) )) s)" | tee -a $(CI_STEPS)
test:
	@echo "== machine: $$(nproc) cores, $$(awk '/^MemAvailable:/ {print int($$2 / 1024)}' /proc/meminfo) MiB available, $(JOBS) jobs" | tee $(CI_STEPS)
	$(call step,packages)
	@bash scripts/install-deps.sh mips tsa
	$(call step,host build and MIPS sysroot)
	$(MAKE) --no-print-directory -j2 build mips-sysroot
	$(call step,host tests)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout $(CI_TEST_TIMEOUT)
	$(call step,sanitizer/thread-safety and MIPS builds)
	$(MAKE) --no-print-directory -j5 JOBS=$(HALF_JOBS) sanitize-build tsan-build tsa-build mips-tests-build mipsel-tests-build
	$(call step,unit tests under ASan and UBSan)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS) --timeout $(CI_TEST_TIMEOUT) -L unit
	$(call step,ThreadSanitizer and unit tests under qemu)
	$(MAKE) --no-print-directory tsan-run mips-test mipsel-test CTEST_TIMEOUT=$(CI_TEST_TIMEOUT)
	$(call step,API smoke tests and cross-endian checks under qemu)
	$(MAKE) --no-print-directory -j3 mips-api mipsel-api test-mips-e2e MIPS_API_TESTS="$(MIPS_CI_API_TESTS)"
	$(call step,done)
	@cat $(CI_STEPS)
endif

# Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, in a build directory of their own.
.PHONY: sanitize-build
test-sanitize: sanitize-build
	cd build-sanitize && ctest --output-on-failure -j $(JOBS) -L unit
sanitize-build: deps
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug $(DEBUG_LINES) -DVANTRY_SANITIZE=ON -DVANTRY_UNIT_TESTS_ONLY=ON
	cmake --build build-sanitize -j $(JOBS)

clean:
	rm -rf $(BUILD) build-sanitize build-tsa
# Further targets of their own areas (cross builds and the like).
-include mk/*.mk
