#!/bin/bash
# What each optional library costs the stripped target vorp: builds the
# target once with everything and once without each library (in
# build-mips-cost/<name>/), and prints the bytes each leaves out. Slow (one
# build of the library per line); the README's target section quotes it.
#   bench/feature_costs.sh [MIPS_DEPS_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEPS=${1:-${MIPS_DEPS_DIR:-$ROOT/build-mips-deps}}
JOBS=${JOBS:-2}
OUT=$ROOT/build-mips-cost

build() {  # name cmake-args...
  local name=$1 dir=$OUT/$1
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mips.cmake" \
    -DMIPS_DEPS="$DEPS/prefix" -DTLS_BACKEND=wolfssl -DBUILD_TESTS=OFF "$@" >"$dir.log" 2>&1
  cmake --build "$dir" -j "$JOBS" --target vorp >>"$dir.log" 2>&1
  mips-linux-gnu-strip -o "$dir/vorp.stripped" "$dir/tool/vorp"
  stat -c %s "$dir/vorp.stripped"
}

mkdir -p "$OUT"
all=$(build all)
printf '%-28s %12s\n' "build" "bytes"
printf '%-28s %12s\n' "everything" "$all"
for lib in BROTLI ZSTD IDN2 PSL; do
  n=$(build "no-$lib" "-DWITH_$lib=OFF")
  printf '%-28s %12s  (%s less)\n' "without $lib" "$n" "$((all - n))"
done
n=$(build small -DWITH_BROTLI=OFF -DWITH_ZSTD=OFF -DWITH_IDN2=OFF -DWITH_PSL=OFF)
printf '%-28s %12s  (%s less)\n' "HTTPS, zlib, c-ares only" "$n" "$((all - n))"
