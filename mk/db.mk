# The concurrency tests of the engine and the stores under ThreadSanitizer, in a build directory of their own.
.PHONY: test-tsan tsan-build tsan-run

test-tsan: tsan-build
	$(MAKE) --no-print-directory tsan-run
# The stores link the core and with it the transport, whose Asio headers use memory fences that
# ThreadSanitizer cannot see (g++ warns, -Wtsan); the tests run here use neither Asio nor fences.
tsan-build: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug $(DEBUG_LINES) -DVANTRY_UNIT_TESTS_ONLY=ON \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=thread -Wno-tsan" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
	cmake --build build-tsan -j $(JOBS) --target db_tests store_tests
tsan-run:
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) $(if $(CTEST_TIMEOUT),--timeout $(CTEST_TIMEOUT)) -R 'ConcurrencyTest|CrashTest|StoresTest.Concurrent'

# A short fuzzing run over database files, seeded with a small valid file (clang, libFuzzer).
.PHONY: fuzz-db
FUZZ_SECONDS ?= 60
fuzz-db: deps
	@bash scripts/install-deps.sh fuzz
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTRY_UNIT_TESTS_ONLY=ON \
	  -DVANTRY_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined
	cmake --build build-fuzz -j $(JOBS) --target db_open_fuzz
	mkdir -p build-fuzz/corpus
	cd build-fuzz && VANTRY_FUZZ_SEED=corpus/seed.db ./tests/db/db_open_fuzz -max_len=65536 \
	  -max_total_time=$(FUZZ_SECONDS) corpus
