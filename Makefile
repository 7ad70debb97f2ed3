# make run: set up, build, start Quindle.   make test: set up, build, run every test.   make bench: benchmarks.
# make fuzz: the fuzz targets (clang, libFuzzer) in their own build folder, each for FUZZ_SECONDS.
# make install: the Release build installed under PREFIX (DESTDIR stages it).   make package: the Debian package.
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 120
RELEASE ?= build-release
PACKAGE_BUILD ?= build-package
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
# make test's summary gives the time of each build: they are noted in this file as "NAME: N s" (the package test's
# build adds its own through BUILD_TIMES, which test.sh passes on).
TIMES = $(abspath $(BUILD))/build-times.txt
note_time = { [ -z "$(2)" ] || echo "$(1): $$(( $$(date +%s) - began )) s" 2>/dev/null >>"$(2)" || true; }

.PHONY: deps frontend build fuzz-build fuzz run test bench install package package-build package-programs clean

deps:
	@bash scripts/deps.sh

frontend: deps
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent build; fi

build: frontend
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUINDLE_SANITIZE=ON
	ninja -C $(BUILD) -j $(JOBS)

run: frontend
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF
	ninja -C $(RELEASE) -j $(JOBS)
	$(RELEASE)/bin/Quindle

# clang builds only the fuzz targets; g++ stays the compiler of the program.
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUINDLE_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
	ninja -C $(FUZZ_BUILD) -j $(JOBS) fuzz_all

fuzz: fuzz-build
	bash tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The builds go through make of their own, so each is timed with what it needs first.
test:
	@rm -f $(TIMES)
	@began=$$(date +%s); $(MAKE) --no-print-directory build && $(call note_time,build (Debug+ASan),$(TIMES))
	@began=$$(date +%s); $(MAKE) --no-print-directory fuzz-build && $(call note_time,fuzz build,$(TIMES))
	BUILD_TIMES=$(TIMES) FUZZ_BUILD=$(FUZZ_BUILD) bash scripts/test.sh $(BUILD)

bench: frontend
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_BENCH=ON
	ninja -C $(RELEASE) -j $(JOBS)
	bash bench/run.sh $(RELEASE)

# The program knows its prefix (its login item names the installed program), so the prefix is configured, not
# only given to the install step.
install: frontend
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$(PREFIX)"
	ninja -C $(RELEASE) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --strip

# quindle_<version>_<arch>.deb in $(PACKAGE_BUILD), from a Release build of its own installed under /usr.
package:
	@began=$$(date +%s); $(MAKE) --no-print-directory package-build; rc=$$?; $(call note_time,package build,$$BUILD_TIMES); exit $$rc

PACKAGE_CMAKE = cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr
package-build: frontend
	$(PACKAGE_CMAKE)
	ninja -C $(PACKAGE_BUILD) -j $(JOBS) package

# The package's programs over the page as it is built already (no page step, no .deb): make test builds them in
# the time its page suites leave the cores idle.
package-programs:
	$(PACKAGE_CMAKE)
	ninja -C $(PACKAGE_BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD) $(RELEASE) $(FUZZ_BUILD) $(PACKAGE_BUILD)
