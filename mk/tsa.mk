# The libraries and their unit tests built with clang's thread-safety analysis, in a build
# directory of their own: every lock annotation (base/mutex.h) is checked, and a violation fails
# the build. Compile and link only; the tests run in the other builds.
.PHONY: tsa-build
tsa-build: deps
	@bash scripts/install-deps.sh tsa
	cmake -S . -B build-tsa -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g0 \
	  -DVANTRY_UNIT_TESTS_ONLY=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror=thread-safety"
	cmake --build build-tsa -j $(JOBS)
