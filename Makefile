# Front door: `make demo` and `make test` on a fresh machine.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo bench clean

all: build

deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure

demo: build
	demo/run.sh $(BUILD)

# Not a test: throughput and memory of the call engine against its peers.
bench: build
	bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
