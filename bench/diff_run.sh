#!/usr/bin/env bash
# Builds the reference commit and the working tree (see pair.sh) and decodes
# the same inputs through both shared libraries with diff_decode. Extra
# arguments go to diff_decode (-n MUTATIONS, -s SEED, -k SHOW, -d INPUT).
# Exits as diff_decode does: 0 when nothing differed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pair.sh"
build_pair
echo "A: $REF_DIR/$LIB"
echo "B: $CUR_DIR/$LIB"
"$CUR_DIR/bench/diff_decode" "$REF_DIR/$LIB" "$CUR_DIR/$LIB" "$@"
