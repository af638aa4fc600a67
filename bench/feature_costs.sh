#!/bin/bash
# What each optional library and protocol group costs the stripped target
# vorp: builds the target with everything, then without each one, then with
# HTTPS, HTTP/2, zlib and c-ares only (the budget's build), then without
# HTTP/2 too, and prints the bytes each leaves out. Slow: the library is
# built again for every line. The README's target section quotes it.
#   bench/feature_costs.sh [MIPS_DEPS_DIR]      JOBS=n (default 2); LIBS=, GROUPS= narrow the lines
# On the small C library: MIPS_TRIPLE=mips-linux-musl and MIPS_TOOLCHAIN_BIN
# (see scripts/cross-deps-mips), with that toolchain's library cache.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEPS=${1:-${MIPS_DEPS_DIR:-$ROOT/build-mips-deps}}
JOBS=${JOBS:-2}
TRIPLE=${MIPS_TRIPLE:-mips-linux-gnu}
DIR=$ROOT/build-mips-cost-$TRIPLE
LIBS=${LIBS-"BROTLI ZSTD IDN2 PSL NGHTTP2 LIBSSH2"}
# Protocol groups beside HTTP(S) and file, each a build switch.
GROUPS=${GROUPS-"FTP MAIL TFTP TELNET MQTT WEBSOCKET LDAP"}
toolchain=(-DMIPS_TRIPLE="$TRIPLE")
[ -z "${MIPS_TOOLCHAIN_BIN:-}" ] || toolchain+=(-DMIPS_TOOLCHAIN_BIN="$MIPS_TOOLCHAIN_BIN")

size_with() {  # the WITH_* settings of one line
  cmake -S "$ROOT" -B "$DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mips.cmake" \
    -DMIPS_DEPS="$DEPS/prefix" -DTLS_BACKEND=wolfssl -DBUILD_TESTS=OFF "${toolchain[@]}" "$@" \
    >"$DIR/cost.log" 2>&1
  cmake --build "$DIR" -j "$JOBS" --target vorp >>"$DIR/cost.log" 2>&1
  mips-linux-gnu-strip -o "$DIR/vorp.stripped" "$DIR/tool/vorp"
  stat -c %s "$DIR/vorp.stripped"
}

with() { for l in $LIBS $GROUPS; do printf -- '-DWITH_%s=ON ' "$l"; done; }
without() { for l in "$@"; do printf -- '-DWITH_%s=OFF ' "$l"; done; }

mkdir -p "$DIR"
# shellcheck disable=SC2046
all=$(size_with $(with))
printf '%-36s %12s\n' "build ($TRIPLE)" "bytes"
printf '%-36s %12s\n' "everything" "$all"
for lib in $LIBS $GROUPS; do
  # shellcheck disable=SC2046
  n=$(size_with $(with) $(without "$lib"))
  printf '%-36s %12s  (%s less)\n' "without $lib" "$n" "$((all - n))"
done
# shellcheck disable=SC2046
n=$(size_with $(with) $(without BROTLI ZSTD IDN2 PSL LIBSSH2 $GROUPS))
printf '%-36s %12s  (%s less)\n' "HTTPS, HTTP/2, zlib and c-ares only" "$n" "$((all - n))"
# shellcheck disable=SC2046
n=$(size_with $(without $LIBS $GROUPS))
printf '%-36s %12s  (%s less)\n' "HTTPS, zlib and c-ares only" "$n" "$((all - n))"
