# Makefile - short names for the usual CMake steps.
#
# make demo      build the release programs in ./build and run the demo script
# make test      build in ./build and run every test
# make sanitize  build with AddressSanitizer/UBSan in ./build-san and run every test
JOBS ?= 8

.PHONY: all build demo test sanitize clean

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

clean:
	rm -rf build build-san
