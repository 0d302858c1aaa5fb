# Thin wrapper over the CMake presets. `make run` runs the main job, `make check` the whole test suite; both
# install what is missing and build first.
JOBS ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: all setup build build-asan build-tsan run check test test-asan test-tsan clean

all: build

setup:
	@scripts/setup

build: setup
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

build-asan: setup
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

build-tsan: setup
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target tsan-tests

run: build
	@scripts/run

test: build
	@ctest --preset default -j $(JOBS) $(CTEST_ARGS)

test-asan: build-asan
	@ctest --preset asan -j $(JOBS) $(CTEST_ARGS)

# The threaded suites under ThreadSanitizer (only those marked TSAN are built).
test-tsan: build-tsan
	@ctest --preset tsan -j $(JOBS) -L tsan $(CTEST_ARGS)

# Tests in the default and sanitizer builds, every fuzz seed corpus replayed, every benchmark run once.
check: test test-asan test-tsan

clean:
	rm -rf build
