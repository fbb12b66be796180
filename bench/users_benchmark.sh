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

# shellcheck source=bench/bench_common.sh
. "$(dirname "$0")/bench_common.sh"
bench_user_count 300000 "$@"
bench_need_time

bench_build tlkutil pass_bench_bbs
PROGRAM=$BUILD/src/tools/tlkutil/tlkutil

bench_work tk_users_bench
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
  seconds=$(bench_seconds_since "$start" 2)
  lines=$(wc -l <"$WORK/out.txt")
  rm -f "$WORK/out.txt"
  kib=$(bench_peak_kib "$WORK/time.txt")
  verdict=$(awk -v k="$kib" 'BEGIN { print (k <= 16384 ? "" : "  MISSED") }')
  [ -z "$verdict" ] || status=1
  printf 'users %-6s peak resident memory %.1f MiB (target <= 16)%s, %s s, %d lines\n' \
    "${format#--}" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$verdict" "$seconds" "$lines"
done
exit $status
