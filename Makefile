# Thin wrapper over CMake. `make test` and `make run` install what they need first.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run demo clean

all: build

deps:
	@bash scripts/install-deps.sh

configure:
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: deps build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

run: deps build
	@exec $(BUILD_DIR)/server/vorn_browser_ui

demo: deps build
	@bash scripts/demo.sh $(BUILD_DIR)

clean:
	@rm -rf $(BUILD_DIR)
