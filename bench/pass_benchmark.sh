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
# of users. On a shared disk one durable write alone swings by more than
# the gap being measured, so each round times the pass and the two
# references back to back on the same file and the ratio is taken within
# the round; the median of the rounds' ratios counts.
#
#   bench/pass_benchmark.sh [USERS]     (default: 1000000, about 1 GB)
#
# ROUNDS sets the number of rounds (default 5); BUILD_DIR chooses the build
# directory (default build-bench); WORK_DIR the directory the trees go in
# (default a new one under $TMPDIR or /tmp; it needs about 3.5 times the
# size of the user base free).
set -euo pipefail

# shellcheck source=bench/bench_common.sh
. "$(dirname "$0")/bench_common.sh"
bench_user_count 1000000 "$@"
ROUNDS=${ROUNDS:-5}
case $ROUNDS in
  '' | *[!0-9]* | 0) echo "ROUNDS must be a number above 0" >&2; exit 2 ;;
esac
bench_need_time

bench_build tallykeeper pass_bench_bbs
PROGRAM=$BUILD/src/run/tallykeeper

bench_work tk_pass_bench
TREE=$WORK/bbs
"$GENERATOR" "$TREE" "$USERS"
BASE=$TREE/RA/MSGBASE/USERS.BBS
BYTES=$(stat -c %s "$BASE")
sync

# Each round times the durable copy, the durable atomic replace and the pass
# one right after the other, each with the user base just written or read
# (all read it from the page cache and write through to the disk), so the
# three meet the same load on the disk. The pass goes in the middle and the
# order turns round every other round, so neither reference always runs
# first, straight after the sync:
#   copy:    dd conv=fsync into a new file
#   replace: the same into a new file, renamed over an older copy of the
#            same size, then the directory synced: what the pass does with
#            users.tlk and USERS.BBS, the file system freeing the old blocks
#   pass:    the whole run of the program (/NB: no backup)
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
time_pass() {
  local start
  sync
  start=$(date +%s.%N)
  (
    cd "$TREE/WORK"
    export TALLYKEEPER_DRIVES="C=$TREE" RA='C:\RA' TALLYKEEPER_SCREEN=none
    /usr/bin/time -v -o "$WORK/time.txt" "$PROGRAM" /NB >/dev/null
  )
  t_pass=$(bench_seconds_since "$start")
  kib=$(bench_peak_kib "$WORK/time.txt")
  [ "$kib" -le "$peak_kib" ] || peak_kib=$kib
}
peak_kib=0
: >"$WORK/rounds.txt"
dd if="$BASE" of="$WORK/old.bin" bs=1M conv=fsync status=none
for round in $(seq 1 "$ROUNDS"); do
  if [ $((round % 2)) = 1 ]; then
    order="replace pass copy"
    time_replace; time_pass; time_copy
  else
    order="copy pass replace"
    time_copy; time_pass; time_replace
  fi
  echo "$round $t_pass $t_replace $t_copy $order" >>"$WORK/rounds.txt"
done
rm -f "$WORK/old.bin"

checked=$(grep -ao 'Checked -*[0-9]* user(s)' "$TREE/RA/LOGS/TALLY.LOG" | tail -n 1 | tr -dc -- -0-9)
expected=$USERS
if [ "$checked" != "$expected" ] || [ "$(stat -c %s "$BASE")" != "$BYTES" ]; then
  echo "the run did not pass over all $USERS users (log says ${checked:-nothing})" >&2
  exit 1
fi
# Per round the times and the two ratios, then the medians: of the times
# for a feel of the speed, of the ratios against the targets.
awk -v users="$USERS" -v bytes="$BYTES" -v kib="$peak_kib" '
  function median(v, n,   i, j, t) {
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  {
    n++
    pass[n] = $2; replace[n] = $3; copy[n] = $4
    to_replace[n] = $3 > 0 ? $2 / $3 : 0
    to_copy[n] = $4 > 0 ? $2 / $4 : 0
    line[n] = sprintf("%5d  %8.3f  %9.3f  %8.3f  %12.2f  %9.2f  %s, %s, %s", $1, $2, $3, $4,
                      to_replace[n], to_copy[n], $5, $6, $7)
  }
  END {
    printf "users                %d (%.1f MB), %d round(s)\n", users, bytes / 1e6, n
    printf "\nround    pass s  replace s    copy s  pass/replace  pass/copy  order\n"
    for (i = 1; i <= n; i++) print line[i]
    r = median(to_replace, n); c = median(to_copy, n)
    p = median(pass, n); d = median(copy, n); t = median(replace, n)
    printf "\nmedians over the rounds\n"
    printf "pass                 %.3f s, %.0f users/s, %.1f MB/s\n", p, users / p, bytes / 1e6 / p
    printf "durable copy (dd)    %.3f s, %.1f MB/s\n", d, bytes / 1e6 / d
    printf "durable replace      %.3f s (dd conv=fsync, rename over the old file, directory synced)\n", t
    printf "pass / copy          %.2f   (target <= 1.3)%s\n", c, c <= 1.3 ? "" : "  MISSED"
    printf "pass / replace       %.2f   (target <= 1.2)%s\n", r, r <= 1.2 ? "" : "  MISSED"
    printf "peak resident memory %.1f MiB (target <= 16)%s\n", kib / 1024, kib <= 16384 ? "" : "  MISSED"
  }' "$WORK/rounds.txt"
