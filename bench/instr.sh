#!/usr/bin/env bash
# Instructions per decode (callgrind) of one bench_decode case, with the
# cost of the decode entry point and the functions under it that weigh most.
# Instruction counts do not move with the machine's load, unlike rates.
#
#   bench/instr.sh BUILD_DIR CASE [TOP]
#   bench/instr.sh build-pair/cur q931/SetupBasicRate 15
set -euo pipefail
dir="$1"
case_="$2"
top="${3:-0}"
case "$case_" in
  q931/*) entry=q931_decode ;;
  isup/*) entry=isup_decode ;;
  *) echo "CASE is q931/... or isup/..." >&2; exit 2 ;;
esac
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$entry" \
  "$dir/bench/bench_decode" --benchmark_filter="^$case_\$" --benchmark_min_time=0.05 \
  >/dev/null 2>&1
calls="$(callgrind_annotate --tree=caller --inclusive=yes "$out" 2>/dev/null |
  grep -B1 "^ *[0-9,]* ([ 0-9.]*%)  \*  ???:$entry " | head -1 | sed -n 's/.*(\([0-9,]*\)x).*/\1/p' | tr -d ,)"
callgrind_annotate --inclusive=yes --threshold=100 "$out" 2>/dev/null |
  awk -v calls="$calls" -v top="$top" -v entry="$entry" '
    /^ *[0-9,]+ +\([ 0-9.]+%\)  / {
      ir = $1; gsub(/,/, "", ir)
      name = $0; sub(/^ *[0-9,]+ +\([ 0-9.]+%\)  /, "", name); sub(/^[^:]*:/, "", name); sub(/ \[.*$/, "", name)
      if (name == entry) { per = ir / calls; printf "%s: %.0f instructions per decode (%d decodes)\n", entry, per, calls; seen = 1; next }
      if (seen && shown < top && ir / calls < per) { printf "  %8.0f  %s\n", ir / calls, name; shown++ }
    }'
