# Front door: `make demo` and `make test` on a fresh machine.
# Two builds of everything, one per architecture: $(BUILD)/x64 for 64-bit
# hosts and $(BUILD)/x86 for 32-bit hosts. The test suite runs once for each,
# in one WoW64 prefix ($(BUILD)/wineprefix) where both are registered.
BUILD ?= build
JOBS ?= $(shell nproc)
# Tests run side by side within each architecture's suite (ctest -j): what they
# share is held by RESOURCE_LOCKs, what must run alone is RUN_SERIAL. As many
# as the machine has processors, at most 6 (most tests share the one test
# service and the prefix's one wineserver, so more gain little).
TEST_JOBS ?= $(shell n=$$(nproc); echo $$(( n < 6 ? n : 6 )))
TYPE ?= Release
ROOT := $(abspath $(BUILD))
# The test run's prefix; PREFIX is the user's, for `make install`.
TEST_PREFIX := $(ROOT)/wineprefix
# What `make demo` uses (the x64 build only) and what an install copies.
DEMO_TARGETS := Lintrop SoapToolkit30 QuandixHandler lintrop trustca
INSTALL_TARGETS := Lintrop SoapToolkit30 QuandixHandler qel_DEU lintrop

.PHONY: all deps build test demo bench install msi clean

all: build

deps:
	@tools/install-deps.sh

# configure ARCH TOOLCHAIN PEER_ARCH
define configure
	cmake -S . -B $(BUILD)/$(1) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-$(2).cmake -DCMAKE_BUILD_TYPE=$(TYPE) \
	  -DLINTROP_PREFIX=$(TEST_PREFIX) -DLINTROP_PEER_BUILD=$(ROOT)/$(3)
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
	  (cd $(BUILD)/$$arch && ctest --output-on-failure -j$(TEST_JOBS)) || status=1; \
	done; exit $$status

demo: deps
	$(call configure,x64,x86_64,x86)
	cmake --build $(BUILD)/x64 -j$(JOBS) --target $(DEMO_TARGETS)
	demo/run.sh $(BUILD)/x64

# make install PREFIX=DIR [TEST_CA=1]: both builds registered side by side in
# the Wine prefix DIR (made when missing); TEST_CA=1 also trusts the service
# emulator's test CA (made in CERT_DIR; start the emulator with --cert-dir CERT_DIR).
CERT_DIR := $(ROOT)/x64/service/certs
install: deps
	@test -n "$(PREFIX)" || { echo "usage: make install PREFIX=/path/to/wineprefix [TEST_CA=1]" >&2; exit 2; }
	$(call configure,x64,x86_64,x86)
	$(call configure,x86,i686,x64)
	cmake --build $(BUILD)/x64 -j$(JOBS) --target $(INSTALL_TARGETS) $(if $(TEST_CA),trustca)
	cmake --build $(BUILD)/x86 -j$(JOBS) --target $(INSTALL_TARGETS)
	$(if $(TEST_CA),python3 emulator/emulator.py certs --cert-dir $(CERT_DIR))
	tools/install-prefix.sh "$(PREFIX)" --build $(BUILD) $(if $(TEST_CA),--trust-ca $(CERT_DIR)/ca.der)

# $(BUILD)/Lintrop.msi: both builds, for Windows (and Wine's msiexec).
msi: deps
	$(call configure,x64,x86_64,x86)
	$(call configure,x86,i686,x64)
	cmake --build $(BUILD)/x64 -j$(JOBS) --target $(INSTALL_TARGETS)
	cmake --build $(BUILD)/x86 -j$(JOBS) --target $(INSTALL_TARGETS)
	installer/build-msi.sh $(BUILD) $(BUILD)/Lintrop.msi

# Not a test: throughput and memory of the call engine against its peers.
bench: build
	cmake --build $(BUILD)/x64 --target bench

clean:
	rm -rf $(BUILD)
