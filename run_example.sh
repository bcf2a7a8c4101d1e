#!/usr/bin/env bash
# Builds the library and runs the example host over the sample messages in
# examples/messages.txt (or over the arguments given): one JSON line per
# message on standard output and nothing else; the installation and build
# progress and the library's log lines go to standard error, so
#
#   ./run_example.sh > out.jsonl
#
# keeps only the results.
#
#   ./run_example.sh
#   ./run_example.sh q931:0:0801018107 isup:0:341206161400
#
# Missing build packages are installed first (apt-get, as root or by sudo).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${BUILD_DIR:-$here/build}"
"$here/.ci/deps" >&2
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target zep_host >&2
if (($#)); then
  "$build/examples/zep_host" "$@"
else
  "$build/examples/zep_host" <"$here/examples/messages.txt"
fi
