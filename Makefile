# Entry points. `make run` and `make test` work on a fresh Debian machine.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
# `make run VIRTUAL=1` shows the window on a virtual X server even where a
# display exists.
VIRTUAL    ?= 0
# Builds run with a private XDG_RUNTIME_DIR where the session has none, so
# that the test discovery's Qt start-up does not warn.
WITH_RUNTIME = scripts/with-runtime-dir.sh

.PHONY: setup build build-asan test test-fast test-asan run run-harmonette run-tweetle bench package clean

setup:
	scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVE_WERROR=ON

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVE_WERROR=ON \
	  -DVE_SANITIZE=ON -DVE_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"

build: setup $(BUILD)/build.ninja
	$(WITH_RUNTIME) cmake --build $(BUILD) -j $(JOBS)

build-asan: setup $(ASAN_BUILD)/build.ninja
	$(WITH_RUNTIME) cmake --build $(ASAN_BUILD) -j $(JOBS)

# Sets up, builds both configurations and runs every test, with a private
# sound server and a virtual display for the integration tests; checks what
# `cmake --install` and the Debian package put on a desktop; then a short run
# of each fuzz target (clang build in build-fuzz).
test: build build-asan
	scripts/check-format.sh
	scripts/run-tests.sh $(BUILD) $(ASAN_BUILD) pipewire:$(BUILD)
	scripts/check-install.sh $(BUILD)
	scripts/fuzz.sh 10

test-fast: build
	scripts/run-tests.sh $(BUILD) pipewire:$(BUILD)

# The runs build only the program they start, not the tests and benchmarks.
run: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target tweetle
	VE_VIRTUAL_DISPLAY='$(VIRTUAL)' scripts/run-program.sh $(BUILD) tweetle

run-harmonette: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target harmonette
	VE_VIRTUAL_DISPLAY='$(VIRTUAL)' scripts/run-program.sh $(BUILD) harmonette

run-tweetle: run

# The Debian package of both programs, written into $(BUILD).
package: build
	cmake --build $(BUILD) --target package

bench: build
	scripts/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
