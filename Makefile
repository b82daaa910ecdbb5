# Everything sets itself up: a Python 3.10 virtual environment in .venv, the dependencies,
# and the build. `make demo` and `make test` each work alone on a fresh clone.
PY310 := $(shell tools/python310)
VENV := .venv
PY := $(VENV)/bin/python
DEPS := $(VENV)/.deps-installed
# libstdc++ is preloaded too so the sanitizer finds the real exception runtime at start-up.
ASAN_LIBS = $(shell gcc -print-file-name=libasan.so) $(shell gcc -print-file-name=libstdc++.so)

# `make fuzz` stops after FUZZ_SECONDS, or earlier after FUZZ_RUNS inputs (-1: no limit). With a
# fixed seed and hash seed, a run bounded by FUZZ_RUNS tries the same inputs every time.
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?= -1
FUZZ_DEPS := $(VENV)/.fuzz-deps-installed
SANITIZE_BUILD = tools/devbuild asan -DVORTA_SANITIZE=ON -DVORTA_CPP_TESTS=ON

.PHONY: venv install demo test sanitize bench clean

venv: $(DEPS)

$(DEPS): tools/requirements-dev.txt
	@test -n "$(PY310)" || { echo "Python 3.10 is required" >&2; exit 1; }
	@echo "== setting up $(VENV): Python 3.10 and the dependencies of tools/requirements-dev.txt"
	test -x $(PY) || $(PY310) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q -r tools/requirements-dev.txt
	touch $@

# pip -v passes the build's own output through: CMake's configuration, then a ninja line per
# compiled file, so a first build of a few minutes shows its progress instead of sitting silent.
install: $(DEPS)
	@echo "== building vorta and installing it into $(VENV) (the first build takes a few minutes)"
	$(PY) -m pip install -v --no-build-isolation --no-deps --force-reinstall . \
	  --config-settings=build.verbose=true
	@echo "== vorta installed"

demo: install
	$(PY) examples/demo.py

test: install
	$(PY) -m pytest -q tests

# The C++ core tests and the whole suite against an AddressSanitizer +
# UndefinedBehaviorSanitizer build, both with LeakSanitizer; any report fails. The suite's
# leak check suppresses only the interpreter's and other extension modules' own allocations.
sanitize: $(DEPS)
	$(SANITIZE_BUILD)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 build/asan/core_test
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=tools/lsan-python.supp \
	  LD_PRELOAD="$(ASAN_LIBS)" PYTHONPATH=build/asan $(PY) -m pytest -q -p no:cacheprovider tests

.PHONY: isa-check fuzz

# The digest of tools/digest.py natively and under qemu-x86_64 as Haswell (AVX2) and as qemu64
# (baseline) must agree, and the numeric tests pass under both; needs qemu-user.
isa-check: install
	tools/isa-check $(PY)

$(FUZZ_DEPS): $(DEPS) tools/requirements-fuzz.txt
	$(PY) -m pip install -q -r tools/requirements-fuzz.txt
	touch $@

# libFuzzer from atheris's wheel as a library of its own, preloaded ahead of GCC's sanitizer
# runtime: the coverage callbacks, which both define, must reach libFuzzer.
build/fuzz/libfuzzer.so: $(FUZZ_DEPS)
	mkdir -p build/fuzz
	g++ -shared -o $@ -Wl,--whole-archive \
	  "$$($(PY) -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')/libclang_rt.fuzzer_no_main.a" \
	  -Wl,--no-whole-archive -lpthread

# tools/fuzz.py for FUZZ_SECONDS against the sanitizer build; inputs that crash it are saved
# in build/fuzz/. Large single allocations fail as MemoryError instead of exhausting memory.
fuzz: build/fuzz/libfuzzer.so
	$(SANITIZE_BUILD)
	mkdir -p build/fuzz/corpus
	ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0:abort_on_error=1:allocator_may_return_null=1:max_allocation_size_mb=1024 \
	  LD_PRELOAD="$(abspath build/fuzz/libfuzzer.so) $(ASAN_LIBS)" PYTHONPATH=build/asan \
	  PYTHONHASHSEED=0 $(PY) tools/fuzz.py build/fuzz/corpus -seed=1 -runs=$(FUZZ_RUNS) \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=20 -rss_limit_mb=4096 -malloc_limit_mb=2048 \
	  -print_final_stats=1 -artifact_prefix=build/fuzz/

bench: install
	env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE $(PY) bench/run.py

clean:
	rm -rf build

# Bit-for-bit check of the correctly rounded exp and log against MPFR (10^9 random inputs per
# function through every lane kind, the worst cases) and of every float32 input of the float32
# kernels, and of the correctly rounded pow against MPFR (10^9 random inputs and the hard
# cases); minutes of CPU on all cores. Needs MPFR's headers (Debian: libmpfr-dev), installed
# here when missing and apt-get may run.
VERIFY_COUNT ?= 1000000000
.PHONY: verify-math
verify-math: $(DEPS)
	@test -f /usr/include/mpfr.h || { command -v apt-get >/dev/null && \
	  $$( [ "$$(id -u)" = 0 ] || echo sudo ) apt-get install -y libmpfr-dev; } || \
	  { echo "verify-math needs MPFR (apt-get install libmpfr-dev)" >&2; exit 1; }
	tools/devbuild verify
	$(CXX) -O2 -std=c++17 -ffp-contract=off -Wall -Wextra -I. tools/verify_math.cpp \
	  build/verify/libvorta_core.a -lmpfr -lgmp -lpthread -o build/verify/verify_math
	build/verify/verify_math $(VERIFY_COUNT)
	$(CXX) -O2 -std=c++17 -ffp-contract=off -Wall -Wextra -I. tools/verify_pow.cpp \
	  build/verify/libvorta_core.a -lmpfr -lgmp -lpthread -o build/verify/verify_pow
	build/verify/verify_pow $(VERIFY_COUNT)
