#!/usr/bin/env bash
# Speed and memory of the user base pass: a generated user base of ordinary
# users with every rule off, so the run is one sequential read of USERS.BBS,
# one sequential write of users.tlk (synced) and the atomic replace.
#
# The pass is compared with a durable copy of the same file on the same disk
# (dd bs=1M conv=fsync, since the pass syncs its result too) and with a
# durable atomic replace (that copy into a new file, renamed over the old
# one, the directory synced). Targets: the pass at most 1.3 x the copy and
# 1.2 x the replace, peak resident memory at most 16 MiB whatever the number
# of users. The best of three rounds counts.
#
#   bench/pass_benchmark.sh [USERS]     (default: 1000000, about 1 GB)
#
# BUILD_DIR chooses the build directory (default build-bench); WORK_DIR the
# directory the trees go in (default a new one under $TMPDIR or /tmp; it
# needs about 3.5 times the size of the user base free).
set -euo pipefail

# shellcheck source=bench/bench_common.sh
. "$(dirname "$0")/bench_common.sh"
bench_user_count 1000000 "$@"
bench_need_time

bench_build tallykeeper pass_bench_bbs
PROGRAM=$BUILD/src/run/tallykeeper

bench_work tk_pass_bench
TREE=$WORK/bbs
"$GENERATOR" "$TREE" "$USERS"
BASE=$TREE/RA/MSGBASE/USERS.BBS
BYTES=$(stat -c %s "$BASE")
sync

# Three rounds of the durable copy, the durable atomic replace and the pass,
# each with the user base just written or read (all read it from the page
# cache and write through to the disk); the best of each counts, so another
# load on the machine spoils one round rather than the figures.
#   copy:    dd conv=fsync into a new file
#   replace: the same into a new file, renamed over an older copy of the
#            same size, then the directory synced: what the pass does with
#            users.tlk and USERS.BBS, the file system freeing the old blocks
#   pass:    the whole run of the program (/NB: no backup)
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
t_copy="" t_replace="" t_pass=""
dd if="$BASE" of="$WORK/old.bin" bs=1M conv=fsync status=none
for round in 1 2 3; do
  sync
  start=$(date +%s.%N)
  dd if="$BASE" of="$WORK/copy.bin" bs=1M conv=fsync status=none
  t_copy=$(best "$t_copy" "$(bench_seconds_since "$start")")
  rm -f "$WORK/copy.bin"
  sync
  start=$(date +%s.%N)
  dd if="$BASE" of="$WORK/new.bin" bs=1M conv=fsync status=none
  mv "$WORK/new.bin" "$WORK/old.bin"
  sync "$WORK"
  t_replace=$(best "$t_replace" "$(bench_seconds_since "$start")")
  sync
  start=$(date +%s.%N)
  (
    cd "$TREE/WORK"
    export TALLYKEEPER_DRIVES="C=$TREE" RA='C:\RA' TALLYKEEPER_SCREEN=none
    /usr/bin/time -v -o "$WORK/time.txt" "$PROGRAM" /NB >/dev/null
  )
  t_pass=$(best "$t_pass" "$(bench_seconds_since "$start")")
done
rm -f "$WORK/old.bin"

checked=$(grep -ao 'Checked -*[0-9]* user(s)' "$TREE/RA/LOGS/TALLY.LOG" | tail -n 1 | tr -dc -- -0-9)
expected=$USERS
if [ "$checked" != "$expected" ] || [ "$(stat -c %s "$BASE")" != "$BYTES" ]; then
  echo "the run did not pass over all $USERS users (log says ${checked:-nothing})" >&2
  exit 1
fi
peak_kib=$(bench_peak_kib "$WORK/time.txt")

awk -v users="$USERS" -v bytes="$BYTES" -v pass="$t_pass" -v copy="$t_copy" -v kib="$peak_kib" \
  -v replace="$t_replace" '
  BEGIN {
    ratio = copy > 0 ? pass / copy : 0
    printf "users                %d (%.1f MB)\n", users, bytes / 1e6
    printf "pass                 %.3f s, %.0f users/s, %.1f MB/s\n", pass, users / pass, bytes / 1e6 / pass
    printf "durable copy (dd)    %.3f s, %.1f MB/s\n", copy, bytes / 1e6 / copy
    printf "durable replace      %.3f s (dd conv=fsync, rename over the old file, directory synced)\n", replace
    printf "pass / copy          %.2f   (target <= 1.3)%s\n", ratio, ratio <= 1.3 ? "" : "  MISSED"
    to_replace = replace > 0 ? pass / replace : 0
    printf "pass / replace       %.2f   (target <= 1.2)%s\n", to_replace, to_replace <= 1.2 ? "" : "  MISSED"
    printf "peak resident memory %.1f MiB (target <= 16)%s\n", kib / 1024, kib <= 16384 ? "" : "  MISSED"
  }'
