# The two commands of the README:
#   make run   build tolvane alone, then start a local page on the sample setup in examples/local/
#   make test  build, then run every test (plain and sanitizer builds)
# And for developers: make fuzz  runs every fuzz target under libFuzzer (clang) for
# FUZZ_SECONDS each (FUZZ_TARGETS="ansi keys" picks some).
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_TARGETS ?=
CMAKE_ARGS ?=

.PHONY: all deps configure build build-asan run test test-plain test-asan bench fuzz install deb clean

all: build

# make run, install and deb need only what builds the programs; make test
# installs the tests' tools as well.
DEPS_SET ?= all
run install deb: DEPS_SET = build

deps:
	@DEPS_SET=$(DEPS_SET) bash tools/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DTOLVANE_SANITIZE=ON -DTOLVANE_BENCH=OFF $(CMAKE_ARGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# Only what it runs: the tests and benchmarks wait for make test.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tolvane
	@cd examples/local && ../../$(BUILD)/app/tolvane tolvane.cfg; echo "tolvane exited with status $$?"

test-plain: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	@ASAN_OPTIONS=detect_leaks=0 ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test: test-plain test-asan

fuzz:
	@bash tools/deps.sh clang libclang-rt-dev
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_FUZZ=ON -DTOLVANE_BENCH=OFF $(CMAKE_ARGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@bash tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

bench: build
	@bash bench/run.sh $(BUILD)

# The programs, man pages and documents: PREFIX=/usr/local by default, DESTDIR
# for a staged install. make deb: the Debian package, in $(BUILD)/.
PREFIX ?= /usr/local
install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target programs
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# The package's maintainer: DEBFULLNAME and DEBEMAIL (or the build's
# TOLVANE_PACKAGE_MAINTAINER); without them make deb stops before building.
deb: configure
	@grep -q '^TOLVANE_PACKAGE_MAINTAINER:STRING=.' $(BUILD)/CMakeCache.txt || \
	  { [ -n "$$DEBFULLNAME" ] && [ -n "$$DEBEMAIL" ]; } || \
	  { echo "make deb: the package's maintainer is taken from DEBFULLNAME and DEBEMAIL; set both," \
	         "e.g. DEBFULLNAME=\"Your Name\" DEBEMAIL=you@example.org make deb" >&2; exit 2; }
	@cmake --build $(BUILD) -j $(JOBS) --target programs
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
