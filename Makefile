# Falavo: the README's commands. `make run` starts the program; `make test` runs every test.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
CMAKE_FLAGS ?=

.PHONY: all setup build build-test run test bench clean

all: build

setup:
	@scripts/setup

build: setup
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DFALAVO_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target falavo

build-test: setup
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFALAVO_AUTOMATION=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(TEST_DIR) -j $(JOBS)

run: build
	$(RELEASE_DIR)/falavo

test: build-test
	@scripts/test-all $(TEST_DIR)

bench: setup
	@scripts/bench

clean:
	rm -rf build
