#!/bin/bash
# What each optional library and each protocol switch costs the stripped
# target vorp: builds the target (in build-mips-cost/) with everything, then
# without each library, with none of them, without each protocol and
# without all of those, and prints the bytes each leaves out. Slow: the
# library is built again for every line. The README's target section
# quotes it.
#   bench/feature_costs.sh [MIPS_DEPS_DIR]      JOBS=n (default 2); LIBS=, PROTOS= narrow the lines
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEPS=${1:-${MIPS_DEPS_DIR:-$ROOT/build-mips-deps}}
JOBS=${JOBS:-2}
DIR=$ROOT/build-mips-cost
LIBS=${LIBS-"BROTLI ZSTD IDN2 PSL"}
PROTOS=${PROTOS-"TFTP TELNET MQTT WEBSOCKET LDAP"}

size_with() {  # the WITH_* settings of one line
  cmake -S "$ROOT" -B "$DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mips.cmake" \
    -DMIPS_DEPS="$DEPS/prefix" -DTLS_BACKEND=wolfssl -DBUILD_TESTS=OFF "$@" >"$DIR.log" 2>&1
  cmake --build "$DIR" -j "$JOBS" --target vorp >>"$DIR.log" 2>&1
  mips-linux-gnu-strip -o "$DIR/vorp.stripped" "$DIR/tool/vorp"
  stat -c %s "$DIR/vorp.stripped"
}

on() { for l in $LIBS $PROTOS; do printf -- '-DWITH_%s=ON ' "$l"; done; }
protos_off() { for p in $PROTOS; do printf -- '-DWITH_%s=OFF ' "$p"; done; }

mkdir -p "$DIR"
# shellcheck disable=SC2046
all=$(size_with $(on))
printf '%-30s %12s\n' "build" "bytes"
printf '%-30s %12s\n' "everything" "$all"
for lib in $LIBS; do
  # shellcheck disable=SC2046
  n=$(size_with $(on) "-DWITH_$lib=OFF")
  printf '%-30s %12s  (%s less)\n' "without $lib" "$n" "$((all - n))"
done
# shellcheck disable=SC2046
n=$(size_with $(on | sed 's/=ON/=OFF/g'))
printf '%-30s %12s  (%s less)\n' "HTTPS, zlib and c-ares only" "$n" "$((all - n))"
for proto in $PROTOS; do
  # shellcheck disable=SC2046
  n=$(size_with $(on) "-DWITH_$proto=OFF")
  printf '%-30s %12s  (%s less)\n' "without $proto" "$n" "$((all - n))"
done
# shellcheck disable=SC2046
n=$(size_with $(on) $(protos_off))
printf '%-30s %12s  (%s less)\n' "without those protocols" "$n" "$((all - n))"
