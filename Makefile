# The two set-up commands of the README, and a few helpers.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RUN_BUILD := build/release
TEST_BUILD := build/test
BENCH_BUILD := build/bench
PACKAGE_BUILD := build/package

.PHONY: run test bench package screenshots deps deps-run build-run build-test clean

deps:
	@scripts/install-deps

deps-run:
	@scripts/install-deps run

# The demo database first: the port it gets (5432, or the first free one from 55432 up when
# another program holds 5432) is built into the demo connection.
build-run: deps-run
	@scripts/demo-db start
	@port=$$(scripts/demo-db port) && \
	  cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARROW_BUILD_TESTS=OFF \
	    -DQUARROW_BUILD_BENCH=OFF -DQUARROW_DEMO_PORT=$$port
	cmake --build $(RUN_BUILD) -j $(JOBS)

run: build-run
	@echo "make run: the Demo Connection uses the demo database on port $$(scripts/demo-db port)"
	@SSL_CERT_FILE=$$(scripts/demo-db ca-bundle) $(RUN_BUILD)/src/host/quarrow

build-test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARROW_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)

test: build-test
	@status=0; ctest --test-dir $(TEST_BUILD) --output-on-failure -j $(JOBS) --timeout 600 || status=$$?; \
	  cat $(TEST_BUILD)/tests/fuzz/*/summary.txt 2>/dev/null || true; exit $$status

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	scripts/run-bench $(BENCH_BUILD)

# The Debian package of a Release build (no tests, no benchmarks): $(PACKAGE_BUILD)/quarrow_<version>_<arch>.deb
package: deps
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DQUARROW_BUILD_TESTS=OFF -DQUARROW_BUILD_BENCH=OFF -DQUARROW_PACKAGE_BUILD=ON
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls $(PACKAGE_BUILD)/quarrow_*.deb

# The README's pictures, from the real window of the Release build (see scripts/screenshots).
screenshots: build-run
	@scripts/install-deps screenshots
	scripts/screenshots $(RUN_BUILD)

clean:
	rm -rf build
