# Entry points of the kit: thin wrappers over CMake and CTest.
#   make test       installs what is missing, builds, runs every suite and the demo once, installs
#                   the kit into a scratch prefix (build/install-test) and builds and runs
#                   examples/ against it; then runs the suites again under AddressSanitizer + UndefinedBehaviorSanitizer
#                   (with the fuzz targets) and the threaded suites under ThreadSanitizer.
#                   SANITIZE=0 skips the sanitizer builds; JOBS=N limits parallel jobs (nproc).
#   make demo       installs what is missing, builds the demo and prints a picture, a label of codes
#                   and text to the simulated printer with the kit's real pacing; the job stream
#                   and rebuilt pages land in build/demo
#   make build      the library, tools, tests and benchmarks (build/)
#   make bench      runs the benchmarks
#   make format     clang-format on the tree

SANITIZE ?= 1
JOBS     ?= $(shell nproc)
BUILD    ?= build
WERROR   := $(if $(filter true,$(CI)),ON,OFF)
CMAKE    := cmake -G Ninja -DZEMKIT_WERROR=$(WERROR)
CLANG    := CC=clang CXX=clang++
CTEST    := ctest --output-on-failure --no-tests=error -j $(JOBS)

.PHONY: all deps build test test-plain test-asan test-tsan bench demo format clean

all: build

deps:
	scripts/install-deps

build: deps
	$(CMAKE) -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

test-plain: build
	$(CTEST) --test-dir $(BUILD)
	$(BUILD)/tools/demo/zem-demo --resources tests/data --out $(BUILD)/demo
	cmake -DBUILD_DIR=$(abspath $(BUILD)) -DSOURCE_DIR=$(CURDIR) -DJOBS=$(JOBS) -P cmake/InstallTest.cmake

test-asan: deps
	$(CLANG) $(CMAKE) -S . -B build-asan -DZEMKIT_SANITIZE=address,undefined -DZEMKIT_FUZZ=ON -DZEMKIT_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	$(CTEST) --test-dir build-asan -LE fuzz
	ctest --output-on-failure -j $(JOBS) --test-dir build-asan -L fuzz

test-tsan: deps
	$(CLANG) $(CMAKE) -S . -B build-tsan -DZEMKIT_SANITIZE=thread -DZEMKIT_BENCH=OFF
	cmake --build build-tsan -j $(JOBS) --target zem_tsan_suites
	$(CTEST) --test-dir build-tsan -L tsan

ifeq ($(SANITIZE),0)
test: test-plain
else
test: test-plain
	$(MAKE) test-asan
	$(MAKE) test-tsan
endif

demo: deps
	$(CMAKE) -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS) --target zem-demo
	$(BUILD)/tools/demo/zem-demo --resources tests/data --out $(BUILD)/demo

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b" --benchmark_counters_tabular=true; done

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan
