#!/bin/sh
# Builds the Q.931 fuzz target with clang and runs it for a bounded time
# (FUZZ_SECONDS, 60 by default) over a copy of the seed corpus.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
secs=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZEP_FUZZ=ON -DZEP_BUILD_TESTS=OFF \
  -DZEP_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target fuzz_q931
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/corpus_q931/* "$work"/ 2>/dev/null || true
"$build"/fuzz/fuzz_q931 -max_total_time="$secs" -max_len=600 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build"/fuzz/ "$work"
