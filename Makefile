# Thin targets over CMake: `make run` converts the shipped sample, `make test` builds and runs every test;
# both install the missing Debian packages first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test test-slurm test-big-endian install clean

all: build

# The Debian packages of the build and the tests, installed when missing (no apt call when all are there).
deps:
	tools/install-deps build

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# The summary lines of the run; every message is in $(BUILD)/sample.log.
run: build
	$(BUILD)/varnock tape=examples/sample.segd use_stdio=1 verbose=1 > $(BUILD)/sample.records 2> $(BUILD)/sample.log
	@grep -E 'tape|shots' $(BUILD)/sample.log
	@echo "trace records written to $(BUILD)/sample.records ($$(wc -c < $(BUILD)/sample.records) bytes)"

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --label-exclude slurm

# The survey driver's --slurm path on a single-node SLURM cluster that the test starts here (as root).
test-slurm: build
	tools/install-deps slurm
	ctest --test-dir $(BUILD) --output-on-failure --label-regex slurm

# varnock, varnock-survey, varnock-shots and varnock-look into $(PREFIX)/bin, their man pages into
# $(PREFIX)/share/man/man1, the Python package under $(PREFIX)/lib (the install says where).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The whole suite on a big-endian machine: varnock and the tests cross-built for s390x into build-s390x and run
# under qemu-s390x, the records checked against the native build's varnock.
test-big-endian: build
	tools/install-deps big-endian
	cmake -S . -B build-s390x -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake -DVARNOCK_NATIVE_BINARY=$(abspath $(BUILD))/varnock \
	  $(CMAKE_ARGS)
	cmake --build build-s390x -j $(JOBS)
	ctest --test-dir build-s390x -j $(JOBS) --output-on-failure

clean:
	rm -rf $(BUILD) build-s390x
