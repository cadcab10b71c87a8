# make demo  - set up, build and run the demo under Wine
# make test  - set up, build and run the whole test suite under Xvfb and Wine
# make bench - set up, build and print the benchmark figures
# make fuzz  - fuzz the archive reader with libFuzzer for FUZZ_SECONDS (default 60)

BUILD ?= build
NATIVE_BUILD ?= build-native
JOBS ?= 2

.PHONY: all setup tcltk libdeflate build native demo test bench fuzz clean

all: build

setup:
	@scripts/setup

# Tcl/Tk for Windows, built once per machine into a cache outside the work
# tree (scripts/setup runs it too); the splash screen tests and the demo use it.
tcltk: setup
	@scripts/tcltk-build

# libdeflate for Windows, built once per machine into the same cache and
# linked statically into the launcher (scripts/setup runs it too).
libdeflate: setup
	@scripts/libdeflate-build

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

native: setup
	cmake -S . -B $(NATIVE_BUILD) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(NATIVE_BUILD) -j $(JOBS)

demo: tcltk libdeflate build native
	scripts/demo $(BUILD) $(NATIVE_BUILD)

test: tcltk libdeflate build native
	scripts/test $(BUILD) $(NATIVE_BUILD)

bench: tcltk libdeflate build native
	scripts/bench $(BUILD) $(NATIVE_BUILD)

fuzz:
	scripts/setup fuzz
	scripts/fuzz

clean:
	rm -rf $(BUILD) $(NATIVE_BUILD)
