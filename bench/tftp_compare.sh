#!/bin/bash
# A 64 MiB file over TFTP with block size 65464, both directions, from
# tftpd-hpa on loopback: vorp against Debian's atftp client doing the same
# (tftp-hpa's client has no block size option). Checks both copies
# byte for byte and prints the times and their ratio. Needs root (tftpd).
#   bench/tftp_compare.sh [BUILD_DIR]      SIZE_MB=n (default 64)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
VORP=${1:-$ROOT/build}/tool/vorp
SIZE_MB=${SIZE_MB:-64}
DIR=$(mktemp -d /tmp/vorp-tftp-bench-XXXXXX)
PORT=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir "$DIR/srv"
head -c $((SIZE_MB << 20)) /dev/urandom >"$DIR/srv/big.bin"
cp "$DIR/srv/big.bin" "$DIR/local.bin"
/usr/sbin/in.tftpd --foreground --address "127.0.0.1:$PORT" --secure --create --permissive \
  --user root --blocksize 65464 "$DIR/srv" &
TFTPD=$!
trap 'kill $TFTPD 2>/dev/null; rm -rf "$DIR"' EXIT
sleep 0.3

seconds() {  # runs the command, prints its wall time in seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f\n", a / b }'; }
same() { cmp -s "$1" "$2" || { echo "differs: $1 $2" >&2; exit 1; }; }

v_get=$(seconds "$VORP" -sS --tftp-blksize 65464 -o "$DIR/v.bin" "tftp://127.0.0.1:$PORT/big.bin")
same "$DIR/v.bin" "$DIR/local.bin"
v_put=$(seconds "$VORP" -sS --tftp-blksize 65464 -T "$DIR/local.bin" "tftp://127.0.0.1:$PORT/vput.bin")
same "$DIR/srv/vput.bin" "$DIR/local.bin"
a_get=$(seconds atftp --option "blksize 65464" -g -r big.bin -l "$DIR/a.bin" 127.0.0.1 "$PORT")
same "$DIR/a.bin" "$DIR/local.bin"
a_put=$(seconds atftp --option "blksize 65464" -p -l "$DIR/local.bin" -r aput.bin 127.0.0.1 "$PORT")
same "$DIR/srv/aput.bin" "$DIR/local.bin"

printf '%-10s %10s %10s %8s\n' "" "vorp s" "atftp s" "ratio"
printf '%-10s %10.3f %10.3f %8.2f\n' download "$v_get" "$a_get" "$(ratio "$v_get" "$a_get")"
printf '%-10s %10.3f %10.3f %8.2f\n' upload "$v_put" "$a_put" "$(ratio "$v_put" "$a_put")"
