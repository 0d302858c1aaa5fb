# Thin wrapper over the CMake presets. `make run` runs the main job, `make check` the whole test suite; both
# install what is missing and build first.
JOBS ?= $(shell nproc)
# The plain build's test programs wait for part of their time (timers, the daemons and children they start): two at
# a time per core keep the cores busy (on two quiet cores: 214 s one per core, 186 s two). The sanitizer builds'
# programs, heavier in memory and CPU, read no faster so and keep one per core; so does fuzzing, whose bounded runs
# are budgeted in wall time.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
CTEST_ARGS ?=
# The plain build's tests run one process per program (`make test TESTS_PER_PROGRAM=OFF`: one per case, as after
# `cmake --preset default`, for `ctest -R` of single cases).
TESTS_PER_PROGRAM ?= ON
# It carries line tables only (-g1, enough for a failure's stack trace; the code outside the test programs compiles
# about a fifth faster than with full -g): `make build LINE_TABLES=OFF`, or `cmake --preset default`, for a debugger.
LINE_TABLES ?= ON

.PHONY: all setup build build-asan build-tsan build-fuzz build-bench bench run check test test-asan test-tsan test-fuzz clean

all: build

setup:
	@scripts/phase setup scripts/setup

build: setup
	@scripts/phase -q configure cmake --preset default -DLC_TESTS_PER_PROGRAM=$(TESTS_PER_PROGRAM) -DLC_LINE_TABLES_ONLY=$(LINE_TABLES)
	@scripts/phase build cmake --build --preset default -j $(JOBS)

# The ASan/UBSan build (clang) builds the test programs and the libFuzzer targets from one set of instrumented
# objects: the libraries they share compile once, not once per build.
build-asan: setup
	@scripts/phase -q configure-asan cmake --preset asan
	@scripts/phase build-asan cmake --build --preset asan -j $(JOBS)

build-tsan: setup
	@scripts/phase -q configure-tsan cmake --preset tsan
	@scripts/phase build-tsan cmake --build --preset tsan -j $(JOBS) --target tsan-tests

# Only the fuzz targets of the ASan/UBSan build (nothing more to build after build-asan), each then run for a few
# seconds from its seeds.
build-fuzz: setup
	@test -f build/asan/CMakeCache.txt || scripts/phase -q configure-fuzz cmake --preset asan
	@scripts/phase build-fuzz cmake --build --preset fuzz -j $(JOBS)

# The optimised build of the benchmark programs (and what they need: not the test programs).
build-bench: setup
	@scripts/phase configure-bench cmake --preset bench >/dev/null
	@scripts/phase build-bench cmake --build --preset bench -j $(JOBS)

# Every benchmark program, repeated and pinned to one core, then one table of figures, peers, ratios and goals
# (docs/architecture.md, "Reading make bench"). Not part of check: CI keeps its one smoke run per program.
bench: build-bench
	@scripts/bench $(BENCH_ARGS)

run: build
	@scripts/run

test: build
	@scripts/phase test ctest --preset default -j $(TEST_JOBS) $(CTEST_ARGS)

test-asan: build-asan
	@scripts/phase test-asan ctest --preset asan -j $(JOBS) $(CTEST_ARGS)

# The threaded suites under ThreadSanitizer (only those marked TSAN are built).
test-tsan: build-tsan
	@scripts/phase test-tsan ctest --preset tsan -j $(JOBS) -L tsan $(CTEST_ARGS)

test-fuzz: build-fuzz
	@scripts/phase test-fuzz ctest --preset fuzz -j $(JOBS) $(CTEST_ARGS)

# Tests in the default and sanitizer builds, every fuzz seed corpus replayed, every benchmark run once, every fuzz
# target fuzzed briefly.
check: test test-asan test-tsan test-fuzz

clean:
	rm -rf build
