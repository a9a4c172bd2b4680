# The kit's two commands: `make demo` and `make test`. Thin wrappers over cmake and ctest.
BUILD         ?= build
TEST_BUILD    ?= build-test
RELEASE_BUILD ?= build-release
FUZZ_BUILD    ?= build-fuzz
WINDOWS_BUILD ?= build-windows-x86_64
WINDOWS_BUILD_I686 ?= build-windows-i686
FUZZ_SECONDS  ?= 60
JOBS          ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX        ?= /usr/local

# Quiet builds: no make below this one (cmake's, and the VM test's nested build inside it)
# prints its "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all build test windows package-windows build-release-tests demo demo-windows bench fuzz install package format format-check clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DQUSK_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

# The Windows cross build comes first, so the Wine tests (tests/windows) find its programs.
test: windows
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUSK_SANITIZE=ON -DQUSK_TESTS=ON \
	    -DQUSK_WERROR=ON -DQUSK_WINDOWS_BUILD=$(abspath $(WINDOWS_BUILD)) \
	    -DQUSK_WINDOWS_BUILD_I686=$(abspath $(WINDOWS_BUILD_I686))
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

# The Windows programs and their unit tests, cross-built with MinGW-w64 for x86_64 and i686
# (cmake/mingw-*.cmake), warnings as errors. docs/windows.md says what builds and what runs.
windows:
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DQUSK_TESTS=ON -DQUSK_WERROR=ON
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	cmake -S . -B $(WINDOWS_BUILD_I686) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DQUSK_TESTS=ON -DQUSK_WERROR=ON
	cmake --build $(WINDOWS_BUILD_I686) -j $(JOBS)

# The zip $(WINDOWS_BUILD)/qusk-kit-windows-VERSION.zip: the x86_64 programs, README, docs/ and
# the man pages as plain text; then its contents are checked (tests/install/windows_zip_check.sh).
package-windows: windows
	cmake --build $(WINDOWS_BUILD) --target package_windows

# The release configuration with the tests, built (not run) with warnings as errors: the
# optimiser's analyses warn where the test build's do not. CI builds it after `make test`.
build-release-tests:
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DQUSK_TESTS=ON -DQUSK_WERROR=ON
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# The release build installed under PREFIX (below DESTDIR when that is set, for staging).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package qusk-kit_VERSION_ARCH.deb, from the release build, in $(BUILD); then its
# control fields and contents are checked (tests/install/package_check.sh), which ends by
# printing its path.
package: build
	cmake --build $(BUILD) --target package
	cmake --build $(BUILD) --target package_check

demo: build
	scripts/demo.sh $(BUILD)

# The same tour with the Windows programs under Wine, in the private prefix
# $(WINDOWS_BUILD)/wine-prefix (made the first time), printing what `make demo` prints.
demo-windows: windows
	scripts/demo.sh --wine $(WINDOWS_BUILD)/wine-prefix $(WINDOWS_BUILD)

# The lab's loop against a plain file loop; qusk in a QEMU guest against sg3-utils (when
# QEMU is installed); qusk over iSCSI against iscsi-perf and a bare libiscsi loop (tgtd, root);
# qusklab serve's plain disk against the kernel's file backstore in a QEMU guest.
bench: build
	bench/loop_bench.sh $(BUILD)
	bench/vm_bench.sh $(BUILD)
	bench/iscsi_bench.sh $(BUILD)
	bench/serve_bench.sh $(BUILD)

# Every libFuzzer harness for FUZZ_SECONDS each (Debian's clang, libclang-rt-14-dev).
fuzz:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUSK_FUZZ=ON \
	    -DQUSK_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Every C++ source against .clang-format (Debian's clang-format); make test runs it as a test.
format-check:
	scripts/format-check.sh .

# Lays every C++ source out as .clang-format says.
format:
	scripts/format-check.sh . --fix

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD) $(WINDOWS_BUILD_I686)
