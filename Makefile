# Front door. `make demo` and `make check` install what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD?= build-bench
FUZZ_BUILD ?= build-fuzz
WOLFSSL_BUILD ?= build-wolfssl
MIPS_BUILD ?= build-mips
# The target's cross-built libraries: kept outside the clone under CI (a
# fresh clone each run), inside it otherwise.
ifdef CI
MIPS_DEPS_DIR ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/vorp-mips-deps
else
MIPS_DEPS_DIR ?= $(CURDIR)/build-mips-deps
endif
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?=
RERUN      ?= 0
PREFIX     ?= /usr/local
DESTDIR    ?=

.PHONY: all build deps demo check test asan bench fuzz clean cross-mips check-mips check-wolfssl size install uninstall deb

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: deps build
	@scripts/demo $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

check: deps
	@$(MAKE) --no-print-directory test

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The same programs on the second TLS library, with the whole suite: every
# TLS test runs against both libraries, and the rest costs little.
$(WOLFSSL_BUILD)/build.ninja:
	cmake -S . -B $(WOLFSSL_BUILD) -G Ninja -DTLS_BACKEND=wolfssl

check-wolfssl: deps $(WOLFSSL_BUILD)/build.ninja
	cmake --build $(WOLFSSL_BUILD) -j $(JOBS)
	cd $(WOLFSSL_BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

$(BENCH_BUILD)/build.ninja:
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF -DBUILD_BENCH=ON

bench: deps $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@scripts/run-bench $(BENCH_BUILD)

$(FUZZ_BUILD)/build.ninja:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DFUZZ=ON -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo

fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@echo "fuzz targets are in $(FUZZ_BUILD)/tests; run one with its corpus folder, e.g."
	@echo "  $(FUZZ_BUILD)/tests/<target> -max_total_time=600 tests/fuzz/corpus/<target>"

# The target: 32-bit big-endian MIPS, static programs, tests under qemu-mips.
# The target's libraries are built once into $(MIPS_DEPS_DIR) and kept; the
# target's TLS library is wolfSSL.
cross-mips:
	@scripts/install-deps --mips
	@MIPS_DEPS_DIR=$(MIPS_DEPS_DIR) JOBS=$(JOBS) scripts/cross-deps-mips
	cmake -S . -B $(MIPS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mips.cmake -DBUILD_TESTS=ON -DWITH_HTTP3=OFF \
	  -DMIPS_DEPS=$(MIPS_DEPS_DIR)/prefix -DTLS_BACKEND=wolfssl
	cmake --build $(MIPS_BUILD) -j $(JOBS) --target vorp quib
	@mkdir -p $(MIPS_BUILD)/stripped
	@for p in tool/vorp calc/quib; do \
	  mips-linux-gnu-strip -o $(MIPS_BUILD)/stripped/$$(basename $$p) $(MIPS_BUILD)/$$p; done
	@ls -l $(MIPS_BUILD)/stripped

# The stripped target programs and their largest parts, from the link maps.
size: cross-mips
	@python3 bench/size_report.py vorp=$(MIPS_BUILD)/tool/vorp.map=$(MIPS_BUILD)/stripped/vorp \
	  quib=$(MIPS_BUILD)/calc/quib.map=$(MIPS_BUILD)/stripped/quib

check-mips: cross-mips
	@MIPS_DEPS_DIR=$(MIPS_DEPS_DIR) JOBS=$(JOBS) CTEST_ARGS="$(CTEST_ARGS)" RERUN=$(RERUN) \
	  scripts/check-mips $(MIPS_BUILD)

# The programs, manual pages and shell completions under PREFIX (staged
# under DESTDIR when given); uninstall removes the same files.
install: build
	@PREFIX="$(PREFIX)" DESTDIR="$(DESTDIR)" scripts/install-files install $(BUILD)

uninstall:
	@PREFIX="$(PREFIX)" DESTDIR="$(DESTDIR)" scripts/install-files uninstall

# A Debian package of the same files, in $(BUILD)/deb/.
deb: build
	@scripts/make-deb $(BUILD) $(BUILD)/deb

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WOLFSSL_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(MIPS_BUILD)
