# make test: install what is missing, build every preset, run every suite on all three targets
# and print one line "N passed, N failed".
PRESETS := linux-x86 linux-x86-asan windows-x86
JOBS ?= $(shell nproc)
export WINEPREFIX ?= $(HOME)/.wine-macpaint
export WINEARCH := win32
export WINEDEBUG := -all

.PHONY: all setup build test clean $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

all: build

setup:
	@scripts/setup

build: setup $(addprefix build-,$(PRESETS))

$(addprefix build-,$(PRESETS)): build-%:
	@mkdir -p build && cmake --preset $* >build/$*.configure.log 2>&1 || { cat build/$*.configure.log; exit 1; }
	@cmake --build build/$* -j $(JOBS)

test: build
	@rm -rf build/*/results build/*/junit.xml
	@scripts/run-suites $(PRESETS)

$(addprefix test-,$(PRESETS)): test-%: setup build-%
	@rm -rf build/$*/results build/$*/junit.xml
	@scripts/run-suites $*

clean:
	rm -rf build
