# Makefile - short names for the usual CMake steps.
#
# make demo      build the release programs in ./build and run the demo script
# make test      build in ./build and run every test
# make sanitize  build with AddressSanitizer/UBSan in ./build-san and run every test
# make tsan      build the unit tests with ThreadSanitizer in ./build-tsan and run the
#                engine tests that use threads
# make clang     build with clang in ./build-clang and run every test there
# make install-check  install ./build into a temporary prefix and build against it
# make fuzz      build the libFuzzer target with clang in ./build-fuzz and fuzz for
#                FUZZ_TIME seconds (seed FUZZ_SEED); fails on any finding
JOBS ?= 8
FUZZ_TIME ?= 60
# WERROR=ON treats compiler warnings as errors (CI builds so).
WERROR ?= OFF
FUZZ_SEED ?= 1

.PHONY: all build demo test sanitize tsan clang install-check fuzz clean

all: build

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVEK_WERROR=$(WERROR)
	cmake --build build -j$(JOBS)

demo: build
	./build/vndos32 examples/demo.vek

test: build
	ctest --test-dir build --output-on-failure -j$(JOBS)

sanitize:
	cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DVEK_SANITIZE=ON -DVEK_WERROR=$(WERROR)
	cmake --build build-san -j$(JOBS)
	ctest --test-dir build-san --output-on-failure -j$(JOBS)

tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_TSAN=ON -DVEK_WERROR=$(WERROR)
	cmake --build build-tsan -j$(JOBS) --target vek_unit
	build-tsan/tests/vek_unit --gtest_filter='EngineThreads.*:TwoEngines.*'

clang:
	cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DVEK_WERROR=$(WERROR)
	cmake --build build-clang -j$(JOBS)
	ctest --test-dir build-clang --output-on-failure -j$(JOBS)

install-check: build
	tests/install/check.sh build

fuzz:
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DVEK_FUZZ=ON
	cmake --build build-fuzz -j$(JOBS)
	tests/fuzz/run.sh build-fuzz/vek_fuzz $(FUZZ_TIME) $(FUZZ_SEED)

clean:
	rm -rf build build-san build-tsan build-clang build-fuzz
