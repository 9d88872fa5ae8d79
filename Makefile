# Makefile - short names for the usual CMake steps.
#
# make demo      build the release programs in ./build and run the demo script
# make test      build in ./build and run every test
# make sanitize  build with AddressSanitizer/UBSan in ./build-san and run every test
# make fuzz      build the libFuzzer target with clang in ./build-fuzz and fuzz for
#                FUZZ_TIME seconds (seed FUZZ_SEED); fails on any finding
JOBS ?= 8
FUZZ_TIME ?= 60
FUZZ_SEED ?= 1

.PHONY: all build demo test sanitize fuzz clean

all: build

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j$(JOBS)

demo: build
	./build/vndos32 examples/demo.vek

test: build
	ctest --test-dir build --output-on-failure -j$(JOBS)

sanitize:
	cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DVEK_SANITIZE=ON
	cmake --build build-san -j$(JOBS)
	ctest --test-dir build-san --output-on-failure -j$(JOBS)

fuzz:
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DVEK_FUZZ=ON
	cmake --build build-fuzz -j$(JOBS)
	tests/fuzz/run.sh build-fuzz/vek_fuzz $(FUZZ_TIME) $(FUZZ_SEED)

clean:
	rm -rf build build-san build-fuzz
