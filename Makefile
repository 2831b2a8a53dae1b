# QV: the two commands are `make run` and `make test`. Both install what they need.
JOBS    ?= $(shell nproc)
BUILD   ?= build
CMAKE_FLAGS ?=

.PHONY: all deps configure build demo run test test-main test-sanitizers bench fuzz format check-format clean

all: demo

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	@cmake --preset release $(CMAKE_FLAGS) >/dev/null

configure: $(BUILD)/build.ninja

build: deps configure
	@cmake --build $(BUILD) -j $(JOBS)

# The demo broadcast, rebuilt only when its inputs change.
demo: build
	@if [ -x scripts/make-demo ]; then scripts/make-demo $(BUILD); fi

run: demo
	@scripts/run-qv $(BUILD)

# The demo broadcast, the main suite, with the sanitized builds compiled meanwhile at low
# priority, then the sanitized runs (scripts/run-tests, which makes the demo itself once
# the sanitized builds have started).
test: build
	@scripts/run-tests $(BUILD) $(JOBS)

# The demo broadcast is built first: the demo scan test reads it.
test-main: demo
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --label-exclude 'slow-sanitized'

# Tests labelled asan or tsan run again in sanitized builds of only their targets.
test-sanitizers: build
	@scripts/test-sanitized asan address,undefined $(JOBS)
	@scripts/test-sanitized tsan thread $(JOBS)

# Every benchmark in turn, then a line per benchmark with its last line (its figures)
# or FAILED; ends non-zero when any failed.
bench: build
	@bench/run-all $(BUILD)

# The libFuzzer binaries (clang, ASan and UBSan), then each saved corpus through
# them once with the time-out and memory limit of every fuzzing run (scripts/fuzz).
fuzz: deps
	@cmake --preset fuzz >/dev/null && cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@scripts/fuzz check

# The house style (.clang-format) over every source of the tree; check-format only
# lists the files that are off it.
format:
	@git ls-files '*.cpp' '*.h' | grep -v '^tests/data/' | xargs clang-format -i

check-format:
	@git ls-files '*.cpp' '*.h' | grep -v '^tests/data/' | xargs clang-format --dry-run 2>&1 | grep -o '^[^:]*:' | sort -u

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
