# Front door: `make demo` and `make test` on a fresh machine.
# Two builds of everything, one per architecture: $(BUILD)/x64 for 64-bit
# hosts and $(BUILD)/x86 for 32-bit hosts. The test suite runs once for each,
# in one WoW64 prefix ($(BUILD)/wineprefix) where both are registered.
BUILD ?= build
JOBS ?= $(shell nproc)
TYPE ?= Release
ROOT := $(abspath $(BUILD))
PREFIX := $(ROOT)/wineprefix

.PHONY: all deps build test demo bench clean

all: build

deps:
	@tools/install-deps.sh

# configure ARCH TOOLCHAIN PEER_ARCH
define configure
	cmake -S . -B $(BUILD)/$(1) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-$(2).cmake -DCMAKE_BUILD_TYPE=$(TYPE) \
	  -DLINTROP_PREFIX=$(PREFIX) -DLINTROP_PEER_BUILD=$(ROOT)/$(3)
endef

build: deps
	$(call configure,x64,x86_64,x86)
	$(call configure,x86,i686,x64)
	cmake --build $(BUILD)/x64 -j$(JOBS)
	cmake --build $(BUILD)/x86 -j$(JOBS)

# Both runs go ahead even when the first fails; either failing fails the target.
test: build
	@status=0; \
	for arch in x64 x86; do \
	  echo "== tests, $$arch build"; \
	  (cd $(BUILD)/$$arch && ctest --output-on-failure) || status=1; \
	done; exit $$status

demo: build
	demo/run.sh $(BUILD)/x64

# Not a test: throughput and memory of the call engine against its peers.
bench: build
	cmake --build $(BUILD)/x64 --target bench

clean:
	rm -rf $(BUILD)
