# Sourced by diff_run.sh and compare.sh: builds, in Release, the shared
# library, bench_decode and diff_decode of the working tree and the shared
# library and bench_decode of a reference commit, side by side.
#
#   REF     reference commit (default 91ee646)
#   PAIR    directory of both builds (default build-pair/ at the top)
#   JOBS    build jobs (default 4)
#
# Sets REF_DIR and CUR_DIR to the two build directories.

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
REF="${REF:-91ee646}"
PAIR="${PAIR:-$top/build-pair}"
JOBS="${JOBS:-4}"
REF_DIR="$PAIR/ref-$REF"
CUR_DIR="$PAIR/cur"
LIB=libs/decoders/zep_decoder/libzep_decoder.so

build_pair() {
  local src="$PAIR/src-$REF"
  mkdir -p "$PAIR"
  # The reference sources come straight from the commit; the repository's
  # worktrees and branches are left alone.
  if [ ! -f "$src/CMakeLists.txt" ]; then
    rm -rf "$src" && mkdir -p "$src"
    git -C "$top" archive "$REF" | tar -x -C "$src"
  fi
  cmake -S "$src" -B "$REF_DIR" -DCMAKE_BUILD_TYPE=Release -DZEP_BUILD_TESTS=OFF \
    -DZEP_BUILD_BENCH=ON >/dev/null
  cmake --build "$REF_DIR" -j "$JOBS" --target zep_decoder bench_decode >/dev/null
  # The working tree as it ships: no test hooks in any layer.
  cmake -S "$top" -B "$CUR_DIR" -DCMAKE_BUILD_TYPE=Release -DZEP_BUILD_TESTS=OFF \
    -DZEP_BUILD_BENCH=ON -DZEP_TEST_HOOKS=OFF >/dev/null
  cmake --build "$CUR_DIR" -j "$JOBS" --target zep_decoder bench_decode diff_decode >/dev/null
}
