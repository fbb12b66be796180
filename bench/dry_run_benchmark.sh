#!/usr/bin/env bash
# A dry run over a large user base against the night it previews: USERS
# users, one in ten due for an upload upgrade with its notice.
#
# Each round times the dry run and then the real night on a copy of the
# same tree (both without the backup), so the ratio is taken within the
# round; min, median and max of the rounds are printed. Target: the dry run
# at most 1.5 x the night. Then, once each:
#   - the system calls of a dry run per notice (strace -c -f, against the
#     same tree where nobody changes); target: at most 20;
#   - the peak resident memory of a dry run with the backup on (so it also
#     keeps the copies of USERS.BBS it would pack), as JSON; target: under
#     64 MiB whatever the number of users. Everything the run writes stays
#     in the overlay: in memory up to its budget, then in an unlinked scratch
#     file under $TMPDIR. The tree is checked to be unchanged and the report
#     to list every changed user.
#
#   bench/dry_run_benchmark.sh [USERS]     (default: 300000, about 300 MB)
#
# ROUNDS sets the number of rounds (default 5); BUILD_DIR the build
# directory (default build-bench); WORK_DIR the directory the trees go in
# (default a new one under $TMPDIR or /tmp; it needs about three times the
# size of the user base, and the scratch file as much again in $TMPDIR).
set -euo pipefail

# shellcheck source=bench/bench_common.sh
. "$(dirname "$0")/bench_common.sh"
bench_user_count 300000 "$@"
bench_rounds
bench_need_time
command -v strace >/dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 1; }

bench_build tallykeeper dry_run_bench_bbs
PROGRAM=$BUILD/src/run/tallykeeper

bench_work tk_dry_run_bench
TREE=$WORK/bbs
"$GENERATOR" "$TREE" "$USERS"
BYTES=$(stat -c %s "$TREE/RA/MSGBASE/USERS.BBS")
# One user in ten, up to the 65,535 messages a base holds.
NOTICES=$(( (USERS + 9) / 10 ))
[ "$NOTICES" -le 65535 ] || NOTICES=65535

# run_in DIR [COMMAND...]: the program (or COMMAND, ending in it) on the tree in DIR.
run_in() {
  local dir=$1
  shift
  (
    cd "$dir/WORK"
    # The PKZIP adapter of the source tree, as an installed program finds its own.
    export TALLYKEEPER_DRIVES="C=$dir" RA='C:\RA' PATH="$ROOT/scripts:$PATH" TALLYKEEPER_SCREEN=none
    "$@"
  )
}

# Every file's name, size, time and checksum, to show the tree untouched.
state() { (cd "$TREE" && find . -printf '%p %s %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }
state >"$WORK/before.txt"

: >"$WORK/rounds.txt"
for _ in $(seq 1 "$ROUNDS"); do
  rm -rf "$WORK/night"
  cp -a "$TREE" "$WORK/night"
  sync
  start=$(date +%s.%N)
  run_in "$TREE" "$PROGRAM" --dry-run /NB >/dev/null
  t_dry=$(bench_seconds_since "$start")
  start=$(date +%s.%N)
  run_in "$WORK/night" "$PROGRAM" /NB >/dev/null
  t_night=$(bench_seconds_since "$start")
  echo "$t_dry $t_night" >>"$WORK/rounds.txt"
done
rm -rf "$WORK/night"

# System calls per notice: the dry run of this tree against that of the same
# tree where nobody changes.
"$GENERATOR" "$WORK/quiet" "$USERS" --nobody-changes
run_in "$TREE" strace -f -c -o "$WORK/changing.strace" "$PROGRAM" --dry-run /NB >/dev/null
run_in "$WORK/quiet" strace -f -c -o "$WORK/quiet.strace" "$PROGRAM" --dry-run /NB >/dev/null
rm -rf "$WORK/quiet"
total_calls() { awk '$NF == "total" { print $4 }' "$1"; }
calls=$(awk -v a="$(total_calls "$WORK/changing.strace")" -v b="$(total_calls "$WORK/quiet.strace")" \
  -v n="$NOTICES" 'BEGIN { printf "%.1f", (a - b) / n }')

run_in "$TREE" /usr/bin/time -v -o "$WORK/time.txt" "$PROGRAM" --dry-run --json >"$WORK/report.json"
peak_kib=$(bench_peak_kib "$WORK/time.txt")

state >"$WORK/after.txt"
if ! cmp -s "$WORK/before.txt" "$WORK/after.txt"; then
  echo "the dry run changed the tree:" >&2
  diff "$WORK/before.txt" "$WORK/after.txt" >&2 || true
  exit 1
fi
changed=$(grep -o '"field":"security level"' "$WORK/report.json" | wc -l)
messages=$(grep -o '"subject":' "$WORK/report.json" | wc -l)
if [ "$changed" != "$NOTICES" ] || [ "$messages" != "$NOTICES" ]; then
  echo "the report lists $changed level changes and $messages notices, not $NOTICES" >&2
  exit 1
fi

status=0
printf 'users                %d (%.1f MB), %d changing, %d round(s)\n' "$USERS" \
  "$(awk -v b="$BYTES" 'BEGIN { print b / 1e6 }')" "$changed" "$ROUNDS"
echo "dry run s            $(bench_spread "$WORK/rounds.txt" 1)"
echo "night s (the floor)  $(bench_spread "$WORK/rounds.txt" 2)"
line=$(bench_ratio "$WORK/rounds.txt" 1 2 1.5) || status=1
echo "dry run / night      $line"
verdict=$(awk -v c="$calls" 'BEGIN { print (c <= 20 ? "" : "  MISSED") }')
[ -z "$verdict" ] || status=1
echo "calls per notice     $calls (target <= 20)$verdict"
verdict=$(awk -v k="$peak_kib" 'BEGIN { print (k < 65536 ? "" : "  MISSED") }')
[ -z "$verdict" ] || status=1
printf 'peak resident memory %.1f MiB with the backup (target < 64)%s\n' \
  "$(awk -v k="$peak_kib" 'BEGIN { print k / 1024 }')" "$verdict"
printf 'report (JSON)        %.1f MB\n' "$(awk -v b="$(stat -c %s "$WORK/report.json")" 'BEGIN { print b / 1e6 }')"
echo "tree                 unchanged"
exit $status
