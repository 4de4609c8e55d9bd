# Thin wrapper over CMake. Every target installs missing packages first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test test-sanitized demo bench clean

SANITIZED_DIR ?= build-sanitized
# OpenImageIO keeps an error text per thread that it never frees.
SANITIZER_ENV = LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The suite, then the same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	$(MAKE) test-sanitized

test-sanitized: deps
	cmake -S . -B $(SANITIZED_DIR) -DCMAKE_BUILD_TYPE=Debug -DQUILTRA_SANITIZE=ON \
		-DQUILTRA_BENCHMARKS=OFF
	cmake --build $(SANITIZED_DIR) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(SANITIZED_DIR) --output-on-failure -j $(JOBS)

demo: build
	$(BUILD_DIR)/bin/quiltra info
	$(BUILD_DIR)/bin/quiltra render --project examples/demo.json
	@echo "The demo's 48 frames are in out/demo/ (demo_0000.png ... demo_0047.png)."

bench: build
	scripts/run-benchmarks $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZED_DIR)
