#!/usr/bin/env bash
# Memory of `tlkutil users`: a generated user base of USERS ordinary users
# (default 300,000, about 300 MB) is listed as a table, as CSV and as JSON,
# each into /dev/null, and the peak resident memory of each is printed. The
# listing reads the base a block at a time, so the figure stays flat in the
# size of the base. Target: at most 16 MiB at 300,000 users.
#
#   bench/users_benchmark.sh [USERS]
#
# BUILD_DIR chooses the build directory (default build-bench); WORK_DIR the
# directory the tree goes in (default a new one under $TMPDIR or /tmp).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
USERS=${1:-300000}
case $USERS in
  '' | *[!0-9]*) echo "usage: $0 [USERS]" >&2; exit 2 ;;
esac
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)" >&2; exit 1; }

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLYKEEPER_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target tlkutil tk_fixture >/dev/null
PROGRAM=$BUILD/src/tools/tlkutil/tlkutil
GENERATOR=$BUILD/pass_bench_bbs
LIBS=$(find "$BUILD/src" -name 'libtk_*.a' | sort)
# shellcheck disable=SC2086
g++ -std=c++20 -O2 -I"$ROOT/src" "$ROOT/bench/pass_bench_bbs.cc" \
  -Wl,--start-group $LIBS -Wl,--end-group -o "$GENERATOR"

WORK=$(mktemp -d "${WORK_DIR:-${TMPDIR:-/tmp}}/tk_users_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
"$GENERATOR" "$WORK/bbs" "$USERS"
BASE=$WORK/bbs/RA/MSGBASE/USERS.BBS
BYTES=$(stat -c %s "$BASE")
printf 'users                %d (%.1f MB)\n' "$USERS" "$(awk -v b="$BYTES" 'BEGIN { print b / 1e6 }')"

status=0
for format in table --csv --json; do
  arguments=("$BASE")
  [ "$format" = table ] || arguments+=("$format")
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$WORK/time.txt" "$PROGRAM" users "${arguments[@]}" >"$WORK/out.txt"
  seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  lines=$(wc -l <"$WORK/out.txt")
  rm -f "$WORK/out.txt"
  kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$WORK/time.txt")
  verdict=$(awk -v k="$kib" 'BEGIN { print (k <= 16384 ? "" : "  MISSED") }')
  [ -z "$verdict" ] || status=1
  printf 'users %-6s peak resident memory %.1f MiB (target <= 16)%s, %s s, %d lines\n' \
    "${format#--}" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$verdict" "$seconds" "$lines"
done
exit $status
