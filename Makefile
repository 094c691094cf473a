# make test: install what is missing, build every preset, run every suite on all three targets
# and print one line "N passed, N failed".
PRESETS := linux-x86 linux-x86-asan linux-x86-fuzz windows-x86
JOBS ?= $(shell nproc)
export WINEPREFIX ?= $(HOME)/.wine-macpaint
export WINEARCH := win32
export WINEDEBUG := -all

.PHONY: all setup build test package bench demo fuzz stress stress-helgrind memcheck clean $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

all: build

setup:
	@scripts/setup

build: setup $(addprefix build-,$(PRESETS))

$(addprefix build-,$(PRESETS)): build-%:
	@mkdir -p build && cmake --preset $* >build/$*.configure.log 2>&1 || { cat build/$*.configure.log; exit 1; }
	@cmake --build build/$* -j $(JOBS)

test: build package
	@rm -rf build/*/results build/*/junit.xml
	@scripts/run-suites $(PRESETS)

# make package: the Windows ZIP and the i386 Debian package, each with a package of the debug
# files, into build/packages/ (the suites' package_test makes and checks them again). Under
# umask 022, as the .deb's members (debian-binary, control.tar.gz, data.tar.gz) take their modes
# from it: the same files whoever packs.
PACKAGES := build/packages
package: setup build-linux-x86 build-windows-x86
	@rm -rf $(PACKAGES) && mkdir -p $(PACKAGES)
	@umask 022 && for p in linux-x86 windows-x86; do \
	  (cd build/$$p && cpack -B $(CURDIR)/$(PACKAGES) >cpack.log 2>&1) || { cat build/$$p/cpack.log; exit 1; }; \
	done
	@rm -rf $(PACKAGES)/_CPack_Packages
	@ls -1 $(PACKAGES)/*

$(addprefix test-,$(PRESETS)): test-%: setup build-%
	@rm -rf build/$*/results build/$*/junit.xml
	@scripts/run-suites $*

# make fuzz: each fuzzer for FUZZ_SECONDS (make test runs them a few seconds each), then every
# kept finding once more.
FUZZ_SECONDS ?= 60
FUZZERS := $(shell fuzz/run-fuzz list)
fuzz: setup build-linux-x86-fuzz
	@fuzz/run-fuzz seeds build/linux-x86-fuzz
	@for t in $(FUZZERS); do fuzz/run-fuzz run build/linux-x86-fuzz $$t $(FUZZ_SECONDS) || exit 1; done
	@fuzz/run-fuzz replay build/linux-x86-fuzz

# make stress: the stress suite with STRESS_ITERATIONS rounds per thread on all three targets;
# make stress-helgrind: the i386 stress binary under valgrind's race checker.
STRESS_ITERATIONS ?= 300
stress: setup build-linux-x86 build-linux-x86-asan build-windows-x86
	@scripts/run-stress $(STRESS_ITERATIONS) linux-x86 linux-x86-asan windows-x86
stress-helgrind: setup build-linux-x86
	@scripts/run-stress race

# make memcheck: the i386 command under valgrind's memcheck over the samples.
memcheck: setup build-linux-x86
	@scripts/run-memcheck linux-x86

# make bench: the benchmarks of bench/ in their own build, pinned to one processor
# (BENCH_CPU), then their table; bench/processes.sh times whole processes, and
# bench/report.py plot draws both.
BENCH_DIR := build/linux-x86-bench
BENCH_CPU ?= 14
BENCH_ROUNDS ?= 61
bench: setup
	@mkdir -p build && cmake --preset linux-x86-bench >$(BENCH_DIR).configure.log 2>&1 || { cat $(BENCH_DIR).configure.log; exit 1; }
	@cmake --build $(BENCH_DIR) -j $(JOBS) --target macpaint_bench paired thread_bench trap_costs floor traps macpaint_cli >$(BENCH_DIR).build.log 2>&1 || { cat $(BENCH_DIR).build.log; exit 1; }
	@taskset -c $(BENCH_CPU) $(BENCH_DIR)/bin/macpaint_bench --rounds $(BENCH_ROUNDS) --out $(BENCH_DIR)/bench.tsv
	@bench/report.py table $(BENCH_DIR)/bench.tsv

# make demo: the linux-x86 build converts the bundled samples both ways into build/demo/.
MACPAINT ?= build/linux-x86/bin/macpaint
DEMO_DIR := build/demo
demo: setup build-linux-x86
	@rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR)
	@$(MACPAINT) info samples/scene.mac && echo
	@for s in drawing text scene; do \
	  $(MACPAINT) convert samples/$$s.png $(DEMO_DIR)/$$s.mac && \
	  $(MACPAINT) convert samples/$$s.mac $(DEMO_DIR)/$$s.png || exit 1; \
	done
	@$(MACPAINT) convert --dither floyd-steinberg samples/scene.png $(DEMO_DIR)/scene-floyd-steinberg.mac
	@$(MACPAINT) convert $(DEMO_DIR)/scene-floyd-steinberg.mac $(DEMO_DIR)/scene-floyd-steinberg.png
	@echo
	@echo "Results are in $(DEMO_DIR)/:"
	@echo "  drawing.mac text.mac scene.mac   MacPaint, made from samples/*.png"
	@echo "  drawing.png text.png scene.png   PNG, made from samples/*.mac"
	@echo "  scene-floyd-steinberg.mac/.png   samples/scene.png dithered the Floyd-Steinberg way"
	@echo "Try: $(MACPAINT) convert --help"

clean:
	rm -rf build
