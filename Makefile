# Thin wrapper over CMake. `make test` and `make run` install what they need first.
#
#   make run     build and start the server on its default socket
#   make check   the optimised build and its whole test suite
#   make test    lint and check, the suite again on the epoll loops, then the C++ suites under
#                ASan+UBSan and under TSan (each on both connection loops), then a fuzz smoke run
#   make lint    clang-format (check mode), clang-tidy and ESLint: scripts/lint.sh
#   make demo    server + stand-in backend + nginx on 127.0.0.1:8080
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
# What `make test` runs before the suites; `make test LINT=` leaves the style and lint checks out.
LINT ?= lint
# Not run under the sanitizers: the browser and package suites test the browser side and the
# packaging of the plain build, the unit suite of the page's modules runs no C++, and the heavy
# load tests would only measure the instrumentation.
SANITIZER_EXCLUDE ?= browser|package|unit|heavy
# CMake's own makefiles run under this one; spare the log their directory messages.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build lint check check-epoll test run demo sanitize-address \
	sanitize-thread fuzz-smoke clean

all: build

deps:
	@bash scripts/install-deps.sh

configure:
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

check: deps build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test: $(LINT) check check-epoll sanitize-address sanitize-thread fuzz-smoke

# clang-tidy reads the build tree's compile commands and the headers it generates.
lint: deps build
	@LINT_JOBS=$(JOBS) bash scripts/lint.sh $(BUILD_DIR)

# The whole suite again on the epoll connection loops, the fall-back where io_uring is refused
# (the page modules' unit tests run no server).
check-epoll: build
	@VORN_IO_BACKEND=epoll ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) -LE 'package|unit'

sanitize-address: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS) -LE '$(SANITIZER_EXCLUDE)'
	@VORN_IO_BACKEND=epoll ctest --preset asan -j $(JOBS) -LE '$(SANITIZER_EXCLUDE)'

sanitize-thread: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@ctest --preset tsan -j $(JOBS) -LE '$(SANITIZER_EXCLUDE)'
	@VORN_IO_BACKEND=epoll ctest --preset tsan -j $(JOBS) -LE '$(SANITIZER_EXCLUDE)'

fuzz-smoke: deps
	@bash scripts/fuzz.sh $(FUZZ_SECONDS)

run: deps configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vorn_browser_ui
	@exec $(BUILD_DIR)/server/vorn_browser_ui

demo: deps build
	@bash scripts/demo.sh $(BUILD_DIR)

clean:
	@rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz
