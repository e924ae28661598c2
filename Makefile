# Front door: `make run` and `make test` do all set-up on a fresh Debian machine.
BUILD_DIR ?= build
FUZZ_DIR ?= build-fuzz
BENCH_DIR ?= build-bench
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test unit blackbox run demo bench fuzz clean

all: build

deps:
	@scripts/install_deps.sh
	@scripts/install_console_deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRLA_BUILD_TESTS=ON

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) --target mirla -j $(JOBS)

test: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

unit: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L unit

blackbox: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -R 'make_test_media|blackbox'

demo: build
	scripts/make_demo.sh run

run: demo
	cd run && exec ../$(BUILD_DIR)/mirla

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRLA_BUILD_TESTS=OFF -DMIRLA_BUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	scripts/run_bench.sh $(BENCH_DIR)

fuzz: deps
	CXX=clang++-16 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRLA_BUILD_TESTS=OFF -DMIRLA_BUILD_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	scripts/run_fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR) $(BENCH_DIR)
