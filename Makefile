# Thin wrapper over CMake. Every target installs missing packages first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: fuzz all deps deps-test configure build demo-build test test-sanitized demo docs-pictures bench install package clean

SANITIZED_DIR ?= build-sanitized
# OpenImageIO keeps an error text per thread that it never frees.
SANITIZER_ENV = LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0

all: build

deps:
	@scripts/install-deps

deps-test:
	@scripts/install-deps --test

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only what the demo runs: the renderer and the module.
demo-build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quiltra Quiltra

# The suite, then the same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test: deps-test
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	$(MAKE) test-sanitized

test-sanitized: deps-test
	cmake -S . -B $(SANITIZED_DIR) -DCMAKE_BUILD_TYPE=Debug -DQUILTRA_SANITIZE=ON \
		-DQUILTRA_BENCHMARKS=OFF
	cmake --build $(SANITIZED_DIR) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(SANITIZED_DIR) --output-on-failure -j $(JOBS)

demo: demo-build
	$(BUILD_DIR)/bin/quiltra info
	$(BUILD_DIR)/bin/quiltra render --project examples/demo.json
	@echo "The demo's 48 frames are in out/demo/ (demo_0000.png ... demo_0047.png)."

# Re-renders the README's still pictures (docs/pictures.txt) into docs/.
docs-pictures: demo-build
	scripts/render-docs-pictures $(BUILD_DIR)

# Every fuzz target for FUZZ_SECONDS each, side by side (make test only
# replays the corpora and runs a fixed number of inputs from seed 1).
FUZZ_SECONDS ?= 300
fuzz: deps-test
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quiltra_fuzzers
	scripts/run-fuzzers $(BUILD_DIR) $(FUZZ_SECONDS)

bench: deps-test
	@scripts/install-deps --bench
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	scripts/run-benchmarks $(BUILD_DIR)

# Every target that has an install rule.
INSTALL_TARGETS = quiltra Quiltra quiltra_images quiltra_movies quiltra_preview_library \
  quiltra_frei0r quiltra_mlt quiltra_python

# Installs quiltra in PREFIX/bin, the module in PREFIX/lib/quiltra and the
# adapters where their hosts look (README, Installing).
install: configure
	cmake --build "$(BUILD_DIR)" -j $(JOBS) --target $(INSTALL_TARGETS)
	cmake --install "$(BUILD_DIR)" --prefix "$(PREFIX)"

# BUILD_DIR/quiltra_VERSION_amd64.deb: what make install puts under /usr.
package: configure
	@scripts/install-deps --package
	cmake --build "$(BUILD_DIR)" -j $(JOBS) --target $(INSTALL_TARGETS)
	cpack --config "$(BUILD_DIR)/CPackConfig.cmake" -B "$(BUILD_DIR)"

clean:
	rm -rf "$(BUILD_DIR)" "$(SANITIZED_DIR)"
