# The two commands of the README: `make demo` and `make check`.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory
# QUORVANE_WERROR=ON makes warnings errors (make check and CI set it); unset,
# a build directory keeps what it was configured with, OFF when new.
WERROR_FLAG = $(if $(QUORVANE_WERROR),-DQUORVANE_WERROR=$(QUORVANE_WERROR))

.PHONY: all deps check-deps build asan demo check unit test fuzz clean install deb bench windows

all: build

deps:
	@scripts/ensure-deps.sh

check-deps:
	@scripts/ensure-deps.sh check

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON $(WERROR_FLAG)
	cmake --build $(BUILD) -j$(JOBS)

# The edit-build-test loop: the library's own tests (GoogleTest's, labelled
# unit), built and run in the normal build, in seconds; none of make check's
# other steps.
unit: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
	  $(WERROR_FLAG) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) --target quorvane_tests
	@ctest --test-dir $(BUILD) -L unit -j$(JOBS) --output-on-failure

# The sanitizer build's debug information is its line tables (what a
# sanitizer's report names), and it compiles its sources in batches.
asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
	  -DQUORVANE_SANITIZE=ON -DQUORVANE_UNITY=ON $(WERROR_FLAG)
	cmake --build $(ASAN_BUILD) -j$(JOBS)

# A sample BBS in build/demo-bbs, made anew each time: preview, run, read back, check.
demo: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) --target quorvane quorvane-inspect >/dev/null
	@scripts/demo.sh $(BUILD)

# Every test, in the normal build and under AddressSanitizer and
# UndefinedBehaviorSanitizer, then each fuzz target on its fixed inputs
# (the builds, side by side, are the first step of the check).
check: check-deps
	@BUILD=$(BUILD) ASAN_BUILD=$(ASAN_BUILD) JOBS=$(JOBS) scripts/check.sh

fuzz: check-deps
	scripts/fuzz.sh

test: check

# Speed, memory and system calls against the physical limit (not a test).
bench: deps
	bench/run.sh

# make install [PREFIX=/usr/local] [DESTDIR=/staging/root]
PREFIX ?= /usr/local
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX) --strip

# A Debian package of both programs and their manual pages, in $(BUILD).
deb: build
	cd $(BUILD) && cpack -G DEB

# quorvane.exe and quorvane-inspect.exe for 32-bit and 64-bit Windows,
# cross-built with MinGW-w64, and their two zips, in build-windows.
windows:
	@scripts/windows.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz build-release build-before build-windows
