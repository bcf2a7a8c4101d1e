#!/usr/bin/env bash
# Configures, builds and runs every test of the library.
#
#   ./run_tests.sh                      # build/ with the default options
#   BUILD_DIR=build-asan ./run_tests.sh -DZEP_SANITIZE=ON
#
# Extra arguments go to the CMake configure step. Jobs: JOBS, else nproc.
# Missing build packages are installed first (apt-get, as root or by sudo).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/.ci/deps"
build="${BUILD_DIR:-$here/build}"
jobs="${JOBS:-$(nproc)}"

cmake -S "$here" -B "$build" "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
