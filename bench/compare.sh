#!/usr/bin/env bash
# Builds the reference commit and the working tree (see pair.sh), runs
# bench_decode of both in one go and prints each build's decode rate and
# the ratio. One-thread cases run pinned to one core (CPU, default the last
# one); the four-thread case runs on four cores (CPUS, default the last
# four) and is set against the one-thread rate of the same build.
#
#   ROUNDS  rounds, each running the reference then the tree (default 5);
#           the fastest round of each counts, as the one least disturbed
#           by other load on the machine
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pair.sh"
build_pair

n=$(nproc)
CPU="${CPU:-$((n - 1))}"
CPUS="${CPUS:-$((n > 4 ? n - 4 : 0))-$((n - 1))}"
ROUNDS="${ROUNDS:-5}"
one='^(q931/SetupBasicRate|q931/SetupPrimaryRate|q931/Connect|isup/Iam)$'
four='^q931/SetupPrimaryRate/threads:4$'

# build,name,wall nanoseconds per decode (all threads together)
run() { # label build cpus filter
  taskset -c "$3" "$2/bench/bench_decode" --benchmark_filter="$4" --benchmark_format=csv \
    2>/dev/null | awk -F, -v b="$1" 'NR > 1 && $1 ~ /^"/ { gsub(/"/, "", $1); print b "," $1 "," $3 }'
}

echo "nproc $n; load $(cut -d' ' -f1-3 /proc/loadavg); one-thread cases on CPU $CPU, four threads on CPUs $CPUS"
for ((r = 0; r < ROUNDS; r++)); do
  run ref "$REF_DIR" "$CPU" "$one"
  run cur "$CUR_DIR" "$CPU" "$one"
  run ref "$REF_DIR" "$CPUS" "$four"
  run cur "$CUR_DIR" "$CPUS" "$four"
done | awk -F, -v ref="$REF" '
  {
    key = $1 "," $2
    if (!(key in ns) || $3 < ns[key]) ns[key] = $3
    if (!($2 in seen)) { seen[$2] = 1; order[++k] = $2 }
  }
  END {
    printf "%-34s %12s %12s %8s\n", "case (decodes/s)", ref, "tree", "ratio"
    for (i = 1; i <= k; i++) {
      c = order[i]; r = 1e9 / ns["ref," c]; t = 1e9 / ns["cur," c]
      printf "%-34s %12.0f %12.0f %7.2fx\n", c, r, t, t / r
    }
    c1 = "q931/SetupPrimaryRate"; c4 = "q931/SetupPrimaryRate/threads:4"
    printf "four threads / one thread:        %12.2f %12.2f\n",
      ns["ref," c1] / ns["ref," c4], ns["cur," c1] / ns["cur," c4]
  }'
