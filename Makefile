# Varn: build, run and test. Every target installs what it needs first (make deps), but `unit`.
PORT ?= 3000
JOBS ?= $(shell nproc)
# Seconds each fuzz target runs during `make test`.
FUZZ_SECONDS ?= 20

CMAKE_COMMON := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: all build deps run test test-release test-asan test-tsan test-scalar soak fuzz bench clean dev unit

all: build

deps:
	scripts/install-deps.sh

build/build.ninja:
	cmake -S . -B build $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps build/build.ninja
	cmake --build build -j $(JOBS)
	@ln -sfn build/compile_commands.json compile_commands.json

# The quick loop: build and run the unit tests only; installs nothing, needs no sudo.
unit: build/build.ninja
	cmake --build build -j $(JOBS)
	@ln -sfn build/compile_commands.json compile_commands.json
	ctest --test-dir build -L unit -j $(JOBS) --output-on-failure

run: build
	build/varn $(PORT)

# Development mode on PORT: template, style, script and image edits regenerate while serving and
# reload the open pages; C++ edits rebuild and restart the server (docs/development.md).
dev: build
	scripts/dev.sh $(PORT)

build-asan/build.ninja:
	cmake -S . -B build-asan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DVARN_SANITIZE=ON

build-tsan/build.ninja:
	cmake -S . -B build-tsan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARN_TSAN=ON

build-scalar/build.ninja:
	cmake -S . -B build-scalar $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARN_SCALAR=ON

build-fuzz/build.ninja:
	cmake -S . -B build-fuzz $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DVARN_FUZZ=ON

build-bench/build.ninja:
	cmake -S . -B build-bench $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVARN_BENCH=ON

test: format-check build
	$(MAKE) --no-print-directory test-release test-asan test-tsan test-scalar fuzz

test-release:
	ctest --test-dir build --output-on-failure -j 2

# Unit and integration tests again, under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: build-asan/build.ninja
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j 2 -L 'unit|integration'

# Unit and integration tests again, under ThreadSanitizer; a race stops the process at once, so
# that a server's report fails its test instead of passing unseen on standard error.
test-tsan: build-tsan/build.ninja
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:abort_on_error=1 \
	  ctest --test-dir build-tsan --output-on-failure -j 2 -L 'unit|integration'
	TSAN_OPTIONS=halt_on_error=1:abort_on_error=1 \
	  ctest --test-dir build-tsan --output-on-failure -R '^load_mixed$$'

# The unit tests again with only the plain loops built where wide ones exist (VARN_SCALAR=ON), as
# on machines without SSE2 or of the other byte order.
test-scalar: build-scalar/build.ninja
	cmake --build build-scalar -j $(JOBS) --target unit-tests
	ctest --test-dir build-scalar --output-on-failure -j 2 -L unit

# The load tests in their long form: 60 s of wrk, 120 s of mixed tokens while pages change.
soak: build
	VARN_LOAD_SECONDS=60 ctest --test-dir build --output-on-failure -L load

# Each libFuzzer target for a bounded time (needs clang-16, installed by deps).
fuzz: build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS)
	@for f in build-fuzz/fuzz/fuzz_*; do \
	  [ -x "$$f" ] || continue; n=$$(basename $$f); echo "== $$f ($(FUZZ_SECONDS)s)"; \
	  mkdir -p build-fuzz/corpus/$$n; seeds=fuzz/seeds/$$n; [ -d "$$seeds" ] || seeds=; \
	  if ! $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 build-fuzz/corpus/$$n \
	      $$seeds > build-fuzz/$$n.log 2>&1; then \
	    tail -n 60 build-fuzz/$$n.log; echo "== $$n failed"; exit 1; \
	  fi; \
	  tail -n 3 build-fuzz/$$n.log; \
	done

bench: deps build-bench/build.ninja
	cmake --build build-bench -j $(JOBS)

clean:
	rm -rf build build-asan build-tsan build-scalar build-fuzz build-bench

.PHONY: format format-check lint

# Style (.clang-format): `make format` rewrites the tracked C++ files that differ from it;
# format-check, the first step of `make test`, fails naming them.
CXX_FILES = $(shell git ls-files '*.cpp' '*.h' '*.hpp' '*.cc')

format: deps
	@clang-format -i $(CXX_FILES)

format-check: deps
	@clang-format --dry-run --Werror $(CXX_FILES) || \
	  { echo "Some C++ files are not formatted: run make format"; exit 1; }

# clang-tidy (.clang-tidy) over pkg/ and app/: names, complexity, likely faults.
lint: deps build/build.ninja
	@ln -sfn build/compile_commands.json compile_commands.json
	JOBS=$(JOBS) scripts/lint.sh
