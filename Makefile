# Falavo: the README's commands. `make run` starts the program; `make test` runs every test.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
KEY ?=

.PHONY: all setup build build-test run test bench install package update-package clean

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

# The release build's program, desktop entry and icons under $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_DIR) --prefix "$(PREFIX)"

# The Debian package, from the release build: $(RELEASE_DIR)/falavo_<version>_<arch>.deb
package: build
	cd $(RELEASE_DIR) && cpack -G DEB

# The signed update package and release JSON, from the same release build:
#   make update-package KEY=/path/to/minisign.key   (the key is never kept in the project)
update-package: setup
	@test -n "$(KEY)" || { echo "make update-package KEY=/path/to/minisign.key" >&2; exit 2; }
	JOBS=$(JOBS) packaging/update-package $(RELEASE_DIR) "$(KEY)"

clean:
	rm -rf build
