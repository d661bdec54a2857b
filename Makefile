# Thin wrapper over the CMake presets; see README.md.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: setup release asan demo test bench clean

setup:
	@scripts/setup

release: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

asan: setup
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

demo: release
	@cd examples/demo && ../../build/release/src/driver/gpdual

test: release asan
	ctest --preset release -j $(JOBS)
	ctest --preset asan -j $(JOBS)

bench: setup
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)

clean:
	rm -rf build
