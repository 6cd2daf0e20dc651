# SPDX-License-Identifier: BSD-2-Clause-Patent
# The README's commands. The build itself is CMake (CMakePresets.json); this
# file only strings the presets together and installs what a machine lacks.

JOBS ?= $(shell nproc)

# The tool's demo: a flash-update boot of the built-in sample, shown as it
# happens, then the sample written, checked, drawn and converted into
# DEMO_DIR. Only the tool is built (preset tool, which needs only the demo
# set of scripts/install-deps.sh), its output kept in DEMO_LOG.
DEMO_TOOL := build/tool/tools/capsuleprep
DEMO_DIR := build/demo
DEMO_LOG := build/demo-build.log

# Every bench/NAME.cpp is a benchmark program named NAME. make bench runs
# them in the 64-bit host build (bench) and in the IA-32 image's code
# generation, as an i386 process (bench-ia32).
BENCH_NAMES := $(basename $(notdir $(wildcard bench/*.cpp)))
BENCH_PRESETS := bench bench-ia32

# Every benchmark program of an already built tree run once, one iteration
# of each benchmark (BENCH_SMOKE=1): each must start, set up its machines
# and finish; no figure is printed or checked.
define smoke-benchmarks
@set -e; for name in $(BENCH_NAMES); do \
  echo "+ BENCH_SMOKE=1 $(1)/bench/$$name"; BENCH_SMOKE=1 $(1)/bench/$$name >$(1)/bench/$$name.smoke.log 2>&1 \
    || { tail -n 20 $(1)/bench/$$name.smoke.log; echo "$$name failed its smoke run"; exit 1; }; \
done
endef

# cmake --build ARGS, whose make runs as a build of its own, not as a
# sub-make of this one.
build = @echo "cmake --build $(1)"; env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL cmake --build $(1)

# Configure, build and test one preset; the first failing step stops make.
define run-preset
cmake --preset $(1)
$(call build,--preset $(1) -j$(JOBS))
ctest --preset $(1)
endef

# A fuzz preset's tests need only the harnesses built.
define run-fuzz-tests
cmake --preset $(1)
$(call build,--preset $(1) -j$(JOBS) --target $(FUZZ_NAMES))
ctest --preset $(1)
endef

# clang-tidy with the checks of .clang-tidy over the module (as the ia32
# build compiles it) and the host side (as the host build does), each file
# once, JOBS at a time; any finding fails it. Needs both builds configured.
TIDY_STAGE := python3 scripts/tidy.py --ia32 build/ia32 --host build/host --source . --work build/tidy --jobs $(JOBS)

.PHONY: tidy test test-ia32 test-host test-sanitize test-host-i386 test-sanitize-i386 test-target test-edk2 \
        test-fuzz test-fuzz-i386 fuzz-engine-build demo bench fuzz coverage deps deps-demo check-licence-lines \
        clean install package test-package

# The module booted in the platform firmware's real PEI core under QEMU,
# compared with the host machine; needs the ia32 and host builds.
# SEEDS="1 2 3" boots those image-builder seeds instead of the stage's own few.
TARGET_STAGE = python3 target/ovmf-stage.py --ia32 build/ia32 --host build/host --work build/target-stage \
  $(if $(SEEDS),--seeds "$(SEEDS)")

# The integrator's build: OVMF IA32 built from Debian's edk2 source package
# with the module taken through its shipped INF, booted under QEMU; the edk2
# tree, BaseTools and the firmware are kept in build/edk2 and reused.
EDK2_STAGE := python3 target/edk2-stage.py --ia32 build/ia32 --host build/host --work build/edk2 --jobs $(JOBS)

# The release: make install (PREFIX, and DESTDIR for a staged install)
# installs what the host build made, the IA-32 build's PEIM packed with it;
# make package builds the Debian package into PACKAGE_DIR; the package
# stage unpacks it into a scratch root and runs and checks it there.
PREFIX ?= /usr/local
PACKAGE_DIR := build/package
RELEASE_TARGETS := capsuleprep capsuleprep_release_files capsuleprep_peim_package
PACKAGE_STAGE := python3 packaging/package-stage.py --packages $(PACKAGE_DIR) --build build/host \
                 --source . --work build/package-stage --jobs $(JOBS)

# The IA-32 build before the host tree is configured, which packs its PEIM.
define build-release
cmake --preset ia32
$(call build,--preset ia32 -j$(JOBS))
cmake --preset host
$(call build,--preset host -j$(JOBS) --target $(RELEASE_TARGETS))
endef

define build-package
rm -rf $(PACKAGE_DIR)
cd build/host && cpack -B $(CURDIR)/$(PACKAGE_DIR)
endef

# The licence lines first (a second), then the target build (quick), then
# the host build and a smoke run of its benchmark programs (again after the
# i386 host build), then the static analysis over the ia32 and host builds
# (clang-tidy), then the package stage over the host build, then the
# target stage over both, then the EDK2 integration stage, then the host
# build under the sanitizers, then the host suites again as an i386
# process, at the module's own width (gcc, then clang with ASan and UBSan),
# then the fuzz-engine stage: the harnesses built by
# .clusterfuzzlite/build.sh as a fuzzing engine builds them (clang, ASan
# and UBSan), x86_64 and i386, every committed corpus replayed from the
# seed archives and each harness run for a few seconds with its options
# file's flags.
test: deps check-licence-lines
	$(call run-preset,ia32)
	$(call run-preset,host)
	$(call smoke-benchmarks,build/host)
	$(TIDY_STAGE)
	$(call build-package)
	$(PACKAGE_STAGE)
	$(TARGET_STAGE)
	$(EDK2_STAGE)
	$(call run-preset,sanitize)
	$(call run-preset,host-i386)
	$(call smoke-benchmarks,build/host-i386)
	$(call run-preset,sanitize-i386)
	$(FUZZ_ENGINE_STAGE)

test-ia32 test-host test-sanitize test-host-i386 test-sanitize-i386: test-%: deps
	$(call run-preset,$*)

test-fuzz test-fuzz-i386: test-%: deps
	$(call run-fuzz-tests,$*)

# The harnesses as a fuzzing engine (OSS-Fuzz, ClusterFuzzLite) builds them:
# .clusterfuzzlite/build.sh with the engine's environment set by hand, for
# x86_64 and i386, into build/fuzz-engine/ARCH/out, which is then checked and
# each harness run from there.
FUZZ_ENGINE_STAGE := python3 scripts/fuzz-engine-stage.py --source . --work build/fuzz-engine --jobs $(JOBS)

fuzz-engine-build: deps
	$(FUZZ_ENGINE_STAGE)

# What both stages run on: the ia32 and host builds, without their tests.
define build-ia32-and-host
cmake --preset ia32
$(call build,--preset ia32 -j$(JOBS))
cmake --preset host
$(call build,--preset host -j$(JOBS))
endef

tidy: deps
	cmake --preset ia32
	cmake --preset host
	$(TIDY_STAGE)

test-target: deps
	$(call build-ia32-and-host)
	$(TARGET_STAGE)

test-edk2: deps
	$(call build-ia32-and-host)
	$(EDK2_STAGE)

install: deps
	$(call build-release)
	DESTDIR="$(DESTDIR)" cmake --install build/host --prefix "$(PREFIX)"

package: deps
	$(call build-release)
	$(call build-package)

test-package: package
	$(PACKAGE_STAGE)

demo: deps-demo
	@mkdir -p $(DEMO_DIR)
	@echo "building capsuleprep (output in $(DEMO_LOG)) ..."
	@{ cmake --preset tool && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
	   cmake --build --preset tool -j$(JOBS) --target capsuleprep; } >$(DEMO_LOG) 2>&1 \
	  || { tail -n 40 $(DEMO_LOG); echo "the build failed; see $(DEMO_LOG)"; exit 1; }
	@echo "+ capsuleprep boot"
	@$(DEMO_TOOL) boot
	@echo
	@echo "What happened: the module ran a whole flash-update boot of the built-in sample on the"
	@echo "host machine (above); then the sample was written, checked, drawn and converted:"
	@$(DEMO_TOOL) sample -o $(DEMO_DIR)/sample.bin
	@$(DEMO_TOOL) check $(DEMO_DIR)/sample.bin
	@$(DEMO_TOOL) map $(DEMO_DIR)/sample.bin -o $(DEMO_DIR)/map.svg
	@$(DEMO_TOOL) convert $(DEMO_DIR)/sample.bin -o $(DEMO_DIR)/layout.cap >$(DEMO_DIR)/convert.txt \
	  && tail -n 1 $(DEMO_DIR)/convert.txt | sed 's/^ *//'

bench: deps
	@set -e; for preset in $(BENCH_PRESETS); do \
	  cmake --preset $$preset; \
	  echo "cmake --build --preset $$preset --target ..."; \
	  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL cmake --build --preset $$preset -j$(JOBS) --target $(BENCH_NAMES); \
	done
	@set -e; for preset in $(BENCH_PRESETS); do for name in $(BENCH_NAMES); do \
	  echo "+ build/$$preset/bench/$$name"; build/$$preset/bench/$$name; \
	done; done

# Every fuzz/NAME.cpp is a libFuzzer harness named NAME; each runs for
# FUZZ_SECONDS on FUZZ_JOBS processes, from its committed seeds, keeping
# what it finds in build/fuzz/corpus/NAME and crashes in build/fuzz/crashes.
FUZZ_NAMES := $(basename $(notdir $(wildcard fuzz/*.cpp)))
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)

fuzz: deps
	cmake --preset fuzz
	$(call build,--preset fuzz -j$(JOBS) --target $(FUZZ_NAMES))
	@set -e; mkdir -p build/fuzz/crashes; for name in $(FUZZ_NAMES); do \
	  mkdir -p build/fuzz/corpus/$$name; \
	  echo "+ build/fuzz/fuzz/$$name -fork=$(FUZZ_JOBS) -max_total_time=$(FUZZ_SECONDS)"; \
	  build/fuzz/fuzz/$$name -fork=$(FUZZ_JOBS) -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4000 -max_len=512 \
	    -dict=fuzz/FuzzDictionary.dict -artifact_prefix=build/fuzz/crashes/$$name- \
	    build/fuzz/corpus/$$name fuzz/corpus/$$name; \
	done

# Line and branch coverage of the module's folders by the host suites and
# the committed fuzz corpora (clang's source-based coverage, preset
# coverage): a line per file, then every line that nothing reaches; also
# kept in COVERAGE_DIR/report.txt. Each program merges its counts into a
# few profiles as it runs.
COVERAGE_DIR := build/coverage

coverage: deps
	cmake --preset coverage
	$(call build,--preset coverage -j$(JOBS))
	rm -rf $(COVERAGE_DIR)/profiles
	LLVM_PROFILE_FILE=$(CURDIR)/$(COVERAGE_DIR)/profiles/%4m.profraw ctest --preset coverage
	python3 scripts/coverage-report.py $(COVERAGE_DIR) . | tee $(COVERAGE_DIR)/report.txt

# Every file of the tree starts with the licence line.
check-licence-lines:
	@bash scripts/check-licence-lines.sh

# The Debian packages that make test and the rest need; the demo's alone.
deps:
	@bash scripts/install-deps.sh test

deps-demo:
	@bash scripts/install-deps.sh demo

clean:
	rm -rf build
