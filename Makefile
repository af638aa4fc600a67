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
# The target on its small C library: the toolchain (slow to build, so kept
# outside the clone always), and its own cache of the target's libraries.
MIPS_MUSL_BUILD ?= build-mips-musl
MIPS_MUSL_DIR ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/vorp-mips-musl
ifdef CI
MIPS_MUSL_DEPS_DIR ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/vorp-mips-musl-deps
else
MIPS_MUSL_DEPS_DIR ?= $(CURDIR)/build-mips-musl-deps
endif
MUSL_ENV = MIPS_TRIPLE=mips-linux-musl MIPS_TOOLCHAIN_BIN=$(MIPS_MUSL_DIR)/toolchain/bin
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?=
RERUN      ?= 0
PREFIX     ?= /usr/local
DESTDIR    ?=

.PHONY: all build deps demo check test asan bench fuzz clean cross-mips check-mips check-wolfssl size install uninstall deb \
  mips-musl-toolchain cross-mips-musl check-mips-musl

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

# The same target on musl: a GCC of our own for mips-linux-musl (built once
# from Debian's sources, see scripts/build-mips-musl-toolchain), the target's
# libraries cross-built with it into their own cache, static programs.
mips-musl-toolchain:
	@scripts/install-deps --mips-musl
	@MIPS_MUSL_DIR=$(MIPS_MUSL_DIR) JOBS=$(JOBS) scripts/build-mips-musl-toolchain >/dev/null

cross-mips-musl: mips-musl-toolchain
	@MIPS_DEPS_DIR=$(MIPS_MUSL_DEPS_DIR) $(MUSL_ENV) JOBS=$(JOBS) scripts/cross-deps-mips
	cmake -S . -B $(MIPS_MUSL_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mips.cmake -DBUILD_TESTS=ON \
	  -DMIPS_DEPS=$(MIPS_MUSL_DEPS_DIR)/prefix -DTLS_BACKEND=wolfssl \
	  -DMIPS_TRIPLE=mips-linux-musl -DMIPS_TOOLCHAIN_BIN=$(MIPS_MUSL_DIR)/toolchain/bin
	cmake --build $(MIPS_MUSL_BUILD) -j $(JOBS) --target vorp quib
	@mkdir -p $(MIPS_MUSL_BUILD)/stripped
	@for p in tool/vorp calc/quib; do \
	  mips-linux-gnu-strip -o $(MIPS_MUSL_BUILD)/stripped/$$(basename $$p) $(MIPS_MUSL_BUILD)/$$p; done
	@ls -l $(MIPS_MUSL_BUILD)/stripped

check-mips-musl: cross-mips-musl
	@MIPS_DEPS_DIR=$(MIPS_MUSL_DEPS_DIR) $(MUSL_ENV) JOBS=$(JOBS) CTEST_ARGS="$(CTEST_ARGS)" RERUN=$(RERUN) \
	  scripts/check-mips $(MIPS_MUSL_BUILD)

# The stripped target programs and their largest parts, from the link maps,
# on either C library, and the budgets: quib with line editing, and vorp with
# HTTPS, HTTP/2, zlib and c-ares (the optional libraries left out, in a
# build of its own).
MIPS_MUSL_BUDGET_BUILD ?= $(MIPS_MUSL_BUILD)-budget
size: cross-mips cross-mips-musl
	cmake -S . -B $(MIPS_MUSL_BUDGET_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mips.cmake -DBUILD_TESTS=OFF \
	  -DMIPS_DEPS=$(MIPS_MUSL_DEPS_DIR)/prefix -DTLS_BACKEND=wolfssl \
	  -DMIPS_TRIPLE=mips-linux-musl -DMIPS_TOOLCHAIN_BIN=$(MIPS_MUSL_DIR)/toolchain/bin \
	  -DWITH_BROTLI=OFF -DWITH_ZSTD=OFF -DWITH_IDN2=OFF -DWITH_PSL=OFF -DWITH_LIBSSH2=OFF >/dev/null
	cmake --build $(MIPS_MUSL_BUDGET_BUILD) -j $(JOBS) --target vorp
	@mips-linux-gnu-strip -o $(MIPS_MUSL_BUDGET_BUILD)/tool/vorp.stripped $(MIPS_MUSL_BUDGET_BUILD)/tool/vorp
	@python3 bench/size_report.py --budget vorp-https/musl=1500000 --budget quib/musl=700000 \
	  vorp-https/musl=$(MIPS_MUSL_BUDGET_BUILD)/tool/vorp.map=$(MIPS_MUSL_BUDGET_BUILD)/tool/vorp.stripped \
	  vorp/glibc=$(MIPS_BUILD)/tool/vorp.map=$(MIPS_BUILD)/stripped/vorp \
	  quib/glibc=$(MIPS_BUILD)/calc/quib.map=$(MIPS_BUILD)/stripped/quib \
	  vorp/musl=$(MIPS_MUSL_BUILD)/tool/vorp.map=$(MIPS_MUSL_BUILD)/stripped/vorp \
	  quib/musl=$(MIPS_MUSL_BUILD)/calc/quib.map=$(MIPS_MUSL_BUILD)/stripped/quib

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
	rm -rf $(BUILD) $(ASAN_BUILD) $(WOLFSSL_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(MIPS_BUILD) $(MIPS_MUSL_BUILD) $(MIPS_MUSL_BUDGET_BUILD)
