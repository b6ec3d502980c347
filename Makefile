# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# CI builds (CI=true) treat warnings as errors, also in a build folder configured before.
ifeq ($(CI),true)
CMAKE_FLAGS += -DOSTREL_WERROR=ON
endif

# Sanitizer builds: core and the headless unit tests only, each in a folder of its own, unoptimised
# and with assertions on (less than half the build time of an optimised one). GCC warns falsely with
# sanitizers on, so warnings stay warnings there; the plain build catches them.
SANITIZER_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_BUILD_BROWSER=OFF
ASAN_OPTIONS ?= detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1
UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
TSAN_OPTIONS ?= second_deadlock_stack=1
# The rule check runs in the plain build; the sanitizers have nothing to add to it.
UNIT_TESTS = ctest -L unit -E '^include_rules' --output-on-failure -j $(JOBS) --timeout 600

.PHONY: deps configure build run test test-asan test-tsan bench bench-compare clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS); \
	elif [ "$(CI)" = true ]; then cmake -S . -B $(BUILD_DIR) -DOSTREL_WERROR=ON > /dev/null; fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run-browser.sh $(BUILD_DIR)/ostrel $(ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The unit tests under AddressSanitizer and UndefinedBehaviorSanitizer (leaks included).
test-asan: deps
	@if [ ! -f build-asan/build.ninja ]; then cmake -S . -B build-asan $(SANITIZER_FLAGS) -DOSTREL_SANITIZE=address,undefined; fi
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS='$(ASAN_OPTIONS)' UBSAN_OPTIONS='$(UBSAN_OPTIONS)' $(UNIT_TESTS)

# The unit tests under ThreadSanitizer: any report fails its test.
test-tsan: deps
	@if [ ! -f build-tsan/build.ninja ]; then cmake -S . -B build-tsan $(SANITIZER_FLAGS) -DOSTREL_SANITIZE=thread; fi
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS='$(TSAN_OPTIONS)' $(UNIT_TESTS)

bench: deps
	@if [ ! -f build-bench/build.ninja ]; then cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=ON; fi
	cmake --build build-bench -j $(JOBS)

# The browser beside a bare GTK window with one web view, under Xvfb: every start-up, switch and
# memory figure in one run (bench/compare.py --help for its options, e.g. ARGS="--runs 3 --only start").
bench-compare: build
	@bash scripts/with-display.sh python3 bench/compare.py --browser $(BUILD_DIR)/ostrel --build-dir $(BUILD_DIR)/bench-compare $(ARGS)

clean:
	rm -rf $(BUILD_DIR) build-bench build-asan build-tsan
