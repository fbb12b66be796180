#!/usr/bin/env bash
# Memory and time of `tlkutil users`: a generated user base of USERS users
# (default 300,000, about 300 MB) is listed as a table, as CSV and as JSON,
# and compared with `--diff` against the base a night made of it (one user
# in ten raised by a rule) and against the same users in another order.
# Output goes to /dev/null. Each of ROUNDS rounds times every command; min,
# median and max are printed, with peak resident memory (the largest of the
# rounds). The listing reads the base a block at a time and the diff
# indexes the old base by name only, so both stay flat in the size of the
# base. Targets: at most 16 MiB each at 300,000 users, and the diff of the
# night's base at most 2 x the table listing (its floor: a diff reads two
# bases where the listing reads one, twice).
#
#   bench/users_benchmark.sh [USERS]
#
# ROUNDS sets the number of rounds (default 5); BUILD_DIR the build
# directory (default build-bench); WORK_DIR the directory the trees go in
# (default a new one under $TMPDIR or /tmp; about three times the base).
set -euo pipefail

# shellcheck source=bench/bench_common.sh
. "$(dirname "$0")/bench_common.sh"
bench_user_count 300000 "$@"
bench_rounds
bench_need_time

bench_build tallykeeper dry_run_bench_bbs
NIGHT_GENERATOR=$GENERATOR
bench_build tlkutil pass_bench_bbs
PROGRAM=$BUILD/src/tools/tlkutil/tlkutil
NIGHT=$BUILD/src/run/tallykeeper

bench_work tk_users_bench
# The old base, the base a night made of it, and the old users in another order.
"$NIGHT_GENERATOR" "$WORK/bbs" "$USERS"
BASE=$WORK/old.bbs
cp "$WORK/bbs/RA/MSGBASE/USERS.BBS" "$BASE"
(
  cd "$WORK/bbs/WORK"
  TALLYKEEPER_DRIVES="C=$WORK/bbs" RA='C:\RA' TALLYKEEPER_SCREEN=none "$NIGHT" /NB >/dev/null
)
NEW=$WORK/bbs/RA/MSGBASE/USERS.BBS
"$GENERATOR" "$WORK/plain" "$USERS"
"$GENERATOR" "$WORK/reordered" "$USERS" --shuffled
PLAIN=$WORK/plain/RA/MSGBASE/USERS.BBS
REORDERED=$WORK/reordered/RA/MSGBASE/USERS.BBS
BYTES=$(stat -c %s "$BASE")
printf 'users                %d (%.1f MB), %d round(s)\n' "$USERS" \
  "$(awk -v b="$BYTES" 'BEGIN { print b / 1e6 }')" "$ROUNDS"

# measure NAME ARGS...: one round of `tlkutil users ARGS`, appended to NAME's
# file as "seconds peak-KiB lines".
measure() {
  local name=$1 start seconds lines kib
  shift
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$WORK/time.txt" "$PROGRAM" users "$@" >"$WORK/out.txt" || [ $? = 1 ]
  seconds=$(bench_seconds_since "$start")
  lines=$(wc -l <"$WORK/out.txt")
  rm -f "$WORK/out.txt"
  kib=$(bench_peak_kib "$WORK/time.txt")
  echo "$seconds $kib $lines" >>"$WORK/$name.txt"
}

NAMES=(table csv json diff diff-reordered)
for name in "${NAMES[@]}"; do : >"$WORK/$name.txt"; done
for _ in $(seq 1 "$ROUNDS"); do
  measure table "$BASE"
  measure csv "$BASE" --csv
  measure json "$BASE" --json
  measure diff --diff "$BASE" "$NEW"
  measure diff-reordered --diff "$PLAIN" "$REORDERED"
done

status=0
for name in "${NAMES[@]}"; do
  kib=$(awk '$2 > m { m = $2 } END { print m }' "$WORK/$name.txt")
  lines=$(awk '{ print $3; exit }' "$WORK/$name.txt")
  verdict=$(awk -v k="$kib" 'BEGIN { print (k <= 16384 ? "" : "  MISSED") }')
  [ -z "$verdict" ] || status=1
  printf 'users %-15s s: %s; peak %.1f MiB (target <= 16)%s; %d lines\n' "$name" \
    "$(bench_spread "$WORK/$name.txt" 1)" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" \
    "$verdict" "$lines"
done
paste -d ' ' "$WORK/diff.txt" "$WORK/table.txt" >"$WORK/diff-table.txt"
line=$(bench_ratio "$WORK/diff-table.txt" 1 4 2) || status=1
echo "diff / table listing  $line"
paste -d ' ' "$WORK/diff-reordered.txt" "$WORK/table.txt" >"$WORK/reordered-table.txt"
echo "diff in another order / table listing  $(bench_ratio "$WORK/reordered-table.txt" 1 4 -)"
exit $status
