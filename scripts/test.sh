#!/bin/sh
# Builds everything and runs the whole test suite: unit tests and the
# end-to-end tests that run the real programs on temporary BBS trees.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TK_BUILD_DIR:-$root/build}

"$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)"
