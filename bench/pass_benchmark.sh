#!/usr/bin/env bash
# Speed and memory of the user base pass: a generated user base of ordinary
# users with every rule off but the purge, and the last user deleted, so the
# run is one sequential read of USERS.BBS, one sequential write of users.tlk
# (synced) and the atomic replace. Beside it a quiet night: the same users,
# nobody deleted, so the run reads the base, writes no new one and stores
# only its date.
#
# The pass is compared with a durable copy of the same file on the same disk
# (dd bs=1M conv=fsync, since the pass syncs its result too) and with a
# durable atomic replace (that copy into a new file, renamed over the old
# one, the directory synced), the quiet night with the replace. Targets: the
# pass at most 1.3 x the copy and 1.2 x the replace, the quiet night at most
# 0.3 x the replace, peak resident memory at most 16 MiB whatever the number
# of users. On a shared disk one durable write alone swings by more than the
# gap being measured, so each round times the runs and the two references
# back to back on the same file and the ratio is taken within the round;
# min, median and max of the rounds are printed, and the median counts.
#
#   bench/pass_benchmark.sh [USERS]     (default: 1000000, about 1 GB)
#
# ROUNDS sets the number of rounds (default 5); BUILD_DIR chooses the build
# directory (default build-bench); WORK_DIR the directory the trees go in
# (default a new one under $TMPDIR or /tmp; it needs about 5.5 times the
# size of the user base free).
set -euo pipefail

# shellcheck source=bench/bench_common.sh
. "$(dirname "$0")/bench_common.sh"
bench_user_count 1000000 "$@"
bench_rounds
bench_need_time

bench_build tallykeeper pass_bench_bbs
PROGRAM=$BUILD/src/run/tallykeeper

bench_work tk_pass_bench
TREE=$WORK/bbs
QUIET=$WORK/quiet
"$GENERATOR" "$TREE" "$USERS" --purge-last
"$GENERATOR" "$QUIET" "$USERS"
BASE=$TREE/RA/MSGBASE/USERS.BBS
BYTES=$(stat -c %s "$BASE")
cp "$BASE" "$WORK/users.bbs"
sync

# Each round times the durable copy, the durable atomic replace, the pass
# and the quiet night one right after the other, each with the user base
# just written or read (all read it from the page cache and write through to
# the disk), so they meet the same load on the disk. The pass goes in the
# middle and the order turns round every other round, so neither reference
# always runs first, straight after the sync:
#   copy:    dd conv=fsync into a new file
#   replace: the same into a new file, renamed over an older copy of the
#            same size, then the directory synced: what the pass does with
#            users.tlk and USERS.BBS, the file system freeing the old blocks
#   pass:    the whole run of the program (/NB: no backup), on the base
#            with its deleted last user put back
#   quiet:   the whole run on the base where nothing changes
time_copy() {
  local start
  sync
  start=$(date +%s.%N)
  dd if="$BASE" of="$WORK/copy.bin" bs=1M conv=fsync status=none
  t_copy=$(bench_seconds_since "$start")
  rm -f "$WORK/copy.bin"
}
time_replace() {
  local start
  sync
  start=$(date +%s.%N)
  dd if="$BASE" of="$WORK/new.bin" bs=1M conv=fsync status=none
  mv "$WORK/new.bin" "$WORK/old.bin"
  sync "$WORK"
  t_replace=$(bench_seconds_since "$start")
}
run_night() {
  local dir=$1 start
  sync
  start=$(date +%s.%N)
  (
    cd "$dir/WORK"
    export TALLYKEEPER_DRIVES="C=$dir" RA='C:\RA' TALLYKEEPER_SCREEN=none
    /usr/bin/time -v -o "$WORK/time.txt" "$PROGRAM" /NB >/dev/null
  )
  t_night=$(bench_seconds_since "$start")
  kib=$(bench_peak_kib "$WORK/time.txt")
  [ "$kib" -le "$peak_kib" ] || peak_kib=$kib
}
time_pass() {
  cp "$WORK/users.bbs" "$BASE"
  run_night "$TREE"
  t_pass=$t_night
  if [ "$(stat -c %s "$BASE")" != $((BYTES - 1016)) ]; then
    echo "the pass did not purge the last user" >&2
    exit 1
  fi
}
time_quiet() {
  local before
  before=$(stat -c '%s %Y' "$QUIET/RA/MSGBASE/USERS.BBS")
  run_night "$QUIET"
  t_quiet=$t_night
  if [ "$(stat -c '%s %Y' "$QUIET/RA/MSGBASE/USERS.BBS")" != "$before" ]; then
    echo "the quiet night wrote USERS.BBS" >&2
    exit 1
  fi
}
peak_kib=0
: >"$WORK/rounds.txt"
dd if="$BASE" of="$WORK/old.bin" bs=1M conv=fsync status=none
for round in $(seq 1 "$ROUNDS"); do
  if [ $((round % 2)) = 1 ]; then
    order="replace pass quiet copy"
    time_replace; time_pass; time_quiet; time_copy
  else
    order="copy quiet pass replace"
    time_copy; time_quiet; time_pass; time_replace
  fi
  echo "$round $t_pass $t_replace $t_copy $t_quiet $order" >>"$WORK/rounds.txt"
done
rm -f "$WORK/old.bin"

for dir in "$TREE" "$QUIET"; do
  checked=$(grep -ao 'Checked -*[0-9]* user(s)' "$dir/RA/LOGS/TALLY.LOG" | tail -n 1 | tr -dc -- -0-9)
  if [ "$checked" != "$USERS" ]; then
    echo "the run did not pass over all $USERS users (log says ${checked:-nothing})" >&2
    exit 1
  fi
done

status=0
printf 'users                %d (%.1f MB), %d round(s)\n\n' "$USERS" \
  "$(awk -v b="$BYTES" 'BEGIN { print b / 1e6 }')" "$ROUNDS"
printf 'round    pass s  replace s    copy s   quiet s  order\n'
awk '{ printf "%5d  %8.3f  %9.3f  %8.3f  %8.3f  %s, %s, %s, %s\n", $1, $2, $3, $4, $5, $6, $7, $8, $9 }' \
  "$WORK/rounds.txt"
echo
echo "pass s                 $(bench_spread "$WORK/rounds.txt" 2)"
echo "durable replace s      $(bench_spread "$WORK/rounds.txt" 3)  (dd conv=fsync, rename, directory synced)"
echo "durable copy s         $(bench_spread "$WORK/rounds.txt" 4)  (dd conv=fsync)"
echo "quiet night s          $(bench_spread "$WORK/rounds.txt" 5)"
line=$(bench_ratio "$WORK/rounds.txt" 2 4 1.3) || status=1
echo "pass / copy            $line"
line=$(bench_ratio "$WORK/rounds.txt" 2 3 1.2) || status=1
echo "pass / replace         $line"
line=$(bench_ratio "$WORK/rounds.txt" 5 3 0.3) || status=1
echo "quiet night / replace  $line"
verdict=$(awk -v k="$peak_kib" 'BEGIN { print (k <= 16384 ? "" : "  MISSED") }')
[ -z "$verdict" ] || status=1
printf 'peak resident memory   %.1f MiB (target <= 16)%s\n' "$(awk -v k="$peak_kib" 'BEGIN { print k / 1024 }')" "$verdict"
exit $status
