#!/bin/sh
# Whole-program timings of quib (wall seconds and peak memory) for the
# workloads it must handle quickly on small machines.
set -eu
quib=${BUILD_DIR:-build-bench}/calc/quib
[ -x "$quib" ] || { echo "no $quib"; exit 1; }
run() {
  name=$1 options=$2 program=$3
  start=$(date +%s.%N)
  if [ -x /usr/bin/time ]; then
    rss=$(printf '%s\n' "$program" | /usr/bin/time -f %M "$quib" $options 2>&1 >/dev/null | tail -1)
  else
    printf '%s\n' "$program" | "$quib" $options >/dev/null
    rss=?
  fi
  end=$(date +%s.%N)
  printf '%-28s %8.3f s %8s KiB\n' "$name" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$rss"
}
run "loop 10^6" "-q" "for (i = 0; i < 1000000; i++) { }"
run "2^100000" "-q" "2^100000"
run "sqrt(2) at scale 5000" "-q" "scale = 5000; sqrt(2)"
run "4*a(1) at scale 1000" "-ql" "scale = 1000; 4*a(1)"
