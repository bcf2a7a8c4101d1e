#!/bin/sh
# Builds the fuzz targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, 30 by default) over a copy of its seed corpus.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
secs=${FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZEP_FUZZ=ON -DZEP_BUILD_TESTS=OFF \
  -DZEP_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target fuzz_q931 fuzz_isup fuzz_host fuzz_isup_roundtrip \
  fuzz_q931_roundtrip
for t in q931 isup host isup_roundtrip q931_roundtrip; do
  work=$(mktemp -d)
  cp "$here"/corpus_$t/* "$work"/ 2>/dev/null || true
  # The host target's first octet is its selector, ahead of up to 600 octets.
  len=600
  if [ "$t" = host ]; then len=601; fi
  "$build"/fuzz/fuzz_$t -max_total_time="$secs" -max_len="$len" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build"/fuzz/ "$work" || { rm -rf "$work"; exit 1; }
  rm -rf "$work"
done
