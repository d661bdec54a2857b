# Thin wrapper over the CMake presets; see README.md.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: setup release asan tsan demo test bench clean

setup:
	@scripts/setup test

release: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

asan: setup
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

tsan: setup
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)

# gpdual alone (no tests, no SuiteSparse): the build profile is all it needs.
demo:
	@scripts/setup build
	@cmake --preset demo >/dev/null
	@cmake --build --preset demo -j $(JOBS)
	@cd examples/demo && ../../build/demo/src/driver/gpdual

test: release asan tsan
	ctest --preset release -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	ctest --preset tsan

bench:
	@scripts/setup bench
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@/usr/bin/python3 bench/run_bench.py build/bench
	@/usr/bin/python3 bench/run_api_bench.py build/bench
	@/usr/bin/python3 bench/python_bench.py build/bench/python
	@/usr/bin/python3 bench/startup_bench.py build/bench/tools/gpdual-model
	@/usr/bin/python3 bench/sweep_bench.py build/bench/python
	@PYTHONPATH=build/bench/python /usr/bin/python3 bench/gates_step_bench.py --gates 500 2000 10000
	@PYTHONPATH=build/bench/python /usr/bin/python3 bench/gates_step_bench.py --order camd --gates 500 2000 10000
	@/usr/bin/python3 bench/engine_bench.py build/bench
	@/usr/bin/python3 bench/thread_bench.py build/bench
	@/usr/bin/python3 bench/ipopt_bench.py build/bench
	@/usr/bin/python3 bench/diagnosis_bench.py build/bench
	@/usr/bin/python3 bench/default_bench.py build/bench
	@/usr/bin/python3 bench/order_bench.py build/bench/python
	@/usr/bin/python3 bench/family_steps.py build/bench

clean:
	rm -rf build

# Fuzzes the whole program (reader to report) with libFuzzer, ASan and UBSan for FUZZ_SECONDS,
# seeded with every end-to-end case; findings are written to $(FUZZ_BUILD)/ (see fuzz/).
FUZZ_SECONDS ?= 600
FUZZ_BUILD ?= build/fuzz
FUZZ_FLAGS ?=
.PHONY: fuzz
fuzz:
	@scripts/setup fuzz
	@cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzz_model -j $(JOBS)
	@/usr/bin/python3 fuzz/pack_corpus.py tests/e2e $(FUZZ_BUILD)/seeds
	@mkdir -p $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/fuzz_model -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=65536 \
	  -dict=fuzz/model.dict -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_FLAGS) \
	  $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/seeds fuzz/seeds
