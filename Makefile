# Working on Quarrow from the source: `make` (or `make help`) lists the targets. Each target
# installs the Debian packages that it needs (scripts/install-deps, by group) and no others.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RUN_BUILD := build/release
TEST_BUILD := build/test
BENCH_BUILD := build/bench
PACKAGE_BUILD := build/package

.DEFAULT_GOAL := help
.PHONY: help run test bench package screenshots build-run build-test clean

help:
	@echo "Quarrow: the make targets (each installs what it needs, as root; else it prints the apt-get command)"
	@echo
	@echo "  make run          build (Release, $(RUN_BUILD)), start the demo database and open Quarrow."
	@echo "                    The demo database runs on port 5432, or on the first free port from"
	@echo "                    55432 up when another program holds 5432; the build's Demo Connection"
	@echo "                    uses that port. Installs: build, run."
	@echo "  make test         build with ASan+UBSan ($(TEST_BUILD)), start the test services (PostgreSQL,"
	@echo "                    sshd, Secret Service, SMTP), run every test, the benchmarks' build and"
	@echo "                    two 60 s fuzzers. Installs: build, run, test, package, screenshots."
	@echo "  make bench        build Release ($(BENCH_BUILD)) and run the benchmarks (scripts/run-bench),"
	@echo "                    which print a closing table of ratios. Installs: build, test."
	@echo "  make package      the Debian package ($(PACKAGE_BUILD)/quarrow_<version>-<revision>_<arch>.deb),"
	@echo "                    checked by lintian. Installs: build, package."
	@echo "  make screenshots  the README's pictures from the real window (under Xvfb)."
	@echo "                    Installs: build, run, screenshots."
	@echo "  make build-run    only the build of make run (with the demo database started)."
	@echo "  make build-test   only the build of make test."
	@echo "  make clean        remove build/ (the demo database in .demo-db/ stays; scripts/demo-db stop)."
	@echo "  make help         this list (also plain make); installs nothing."
	@echo
	@echo "  JOBS=N sets the parallel jobs (now $(JOBS)). One test: ctest --test-dir $(TEST_BUILD) -R NAME"

# The demo database first: the port it gets (5432, or the first free one from 55432 up when
# another program holds 5432) is built into the demo connection.
build-run:
	@scripts/install-deps build run
	@scripts/demo-db start
	@port=$$(scripts/demo-db port) && \
	  cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARROW_BUILD_TESTS=OFF \
	    -DQUARROW_BUILD_BENCH=OFF -DQUARROW_DEMO_PORT=$$port
	cmake --build $(RUN_BUILD) -j $(JOBS)

run: build-run
	@echo "make run: the Demo Connection uses the demo database on port $$(scripts/demo-db port)"
	@SSL_CERT_FILE=$$(scripts/demo-db ca-bundle) $(RUN_BUILD)/src/host/quarrow

build-test:
	@scripts/install-deps all
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARROW_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)

test: build-test
	@status=0; ctest --test-dir $(TEST_BUILD) --output-on-failure -j $(JOBS) --timeout 600 || status=$$?; \
	  cat $(TEST_BUILD)/tests/fuzz/*/summary.txt 2>/dev/null || true; exit $$status

bench:
	@scripts/install-deps build test
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	scripts/run-bench $(BENCH_BUILD)

# The Debian package of a Release build (no tests, no benchmarks), built with Debian's hardening
# flags (dpkg-buildflags: fortify at -O2, stack protector, relro and bind-now; the compiler makes
# PIE by itself) and stripped as dh_strip does: $(PACKAGE_BUILD)/quarrow_<version>-<revision>_<arch>.deb,
# then lintian's verdict (errors and warnings fail).
package:
	@scripts/install-deps build package
	@export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	  cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	    -DQUARROW_BUILD_TESTS=OFF -DQUARROW_BUILD_BENCH=OFF -DQUARROW_PACKAGE_BUILD=ON \
	    -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	    -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
	    -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	    -DCMAKE_SHARED_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	    -DCMAKE_MODULE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	    -DCMAKE_STRIP=$(CURDIR)/cmake/quarrow-strip
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -f $(PACKAGE_BUILD)/quarrow_*.deb
	cd $(PACKAGE_BUILD) && cpack -G DEB
	lintian --fail-on error,warning $(PACKAGE_BUILD)/quarrow_*.deb
	@ls $(PACKAGE_BUILD)/quarrow_*.deb

# The README's pictures, from the real window of the Release build (see scripts/screenshots).
screenshots: build-run
	@scripts/install-deps screenshots
	scripts/screenshots $(RUN_BUILD)

clean:
	rm -rf build
