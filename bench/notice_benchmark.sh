#!/usr/bin/env bash
# Cost of one user notice: a BBS whose users all fire one upload upgrade,
# so every user gets one message posted into the Hudson base (open, lock,
# re-read MsgInfo, append, rewrite MsgInfo, unlock, close, read template).
#
# Each size runs twice on identical trees: once with the upload rule on and
# once with every rule off. The difference, divided by the number of users,
# is the cost of a notice alone: wall time (without strace) and system calls
# (counted with `strace -c -f`). Two sizes show whether that cost grows with
# the size of the base. Target: at most 18 system calls per notice.
#
#   bench/notice_benchmark.sh [USERS ...]     (default: 1000 10000)
#
# BUILD_DIR chooses the build directory (default build-bench); WORK_DIR the
# directory the trees go in (default a new one under $TMPDIR or /tmp).
set -euo pipefail

# shellcheck source=bench/bench_common.sh
. "$(dirname "$0")/bench_common.sh"
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(1000 10000)

if ! command -v strace >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y strace >/dev/null
  else
    echo "strace is needed (apt-get install strace)" >&2
    exit 1
  fi
fi

bench_build tallykeeper notice_bench_bbs
PROGRAM=$BUILD/src/run/tallykeeper

bench_work tk_notice_bench

# run_tree DIR [strace output]: runs the program on the tree in DIR, without
# a backup; prints the wall seconds.
run_tree() {
  local dir=$1 stats=${2:-}
  local start
  start=$(date +%s.%N)
  (
    cd "$dir/WORK"
    export TALLYKEEPER_DRIVES="C=$dir" RA='C:\RA' TALLYKEEPER_SCREEN=none
    if [ -n "$stats" ]; then
      strace -f -c -o "$stats" "$PROGRAM" /NB >/dev/null
    else
      "$PROGRAM" /NB >/dev/null
    fi
  )
  bench_seconds_since "$start" 6
}

total_calls() { awk '$NF == "total" { print $4 }' "$1"; }

# Messages in the base: MsgIdx.Bbs holds 3 bytes per message.
messages_in() {
  local index
  index=$(find "$1/RA/MSGBASE" -maxdepth 1 -iname 'msgidx.bbs' | head -n 1)
  if [ -z "$index" ]; then echo 0; else echo $(( $(stat -c %s "$index") / 3 )); fi
}

printf '%8s %14s %16s %12s\n' users "us/notice" "syscalls/notice" "run seconds"
declare -A PER_NOTICE_US
for users in "${SIZES[@]}"; do
  for mode in rules none; do
    flag=""
    [ "$mode" = none ] && flag=--no-rules
    "$GENERATOR" "$WORK/$mode-$users-timed" "$users" $flag
    "$GENERATOR" "$WORK/$mode-$users-traced" "$users" $flag
  done
  t_rules=$(run_tree "$WORK/rules-$users-timed")
  t_none=$(run_tree "$WORK/none-$users-timed")
  run_tree "$WORK/rules-$users-traced" "$WORK/rules-$users.strace" >/dev/null
  run_tree "$WORK/none-$users-traced" "$WORK/none-$users.strace" >/dev/null

  posted=$(messages_in "$WORK/rules-$users-timed")
  if [ "$posted" != "$users" ]; then
    echo "expected $users messages in the base, found $posted" >&2
    exit 1
  fi
  calls_rules=$(total_calls "$WORK/rules-$users.strace")
  calls_none=$(total_calls "$WORK/none-$users.strace")
  us=$(awk -v a="$t_rules" -v b="$t_none" -v n="$users" 'BEGIN { printf "%.1f", (a - b) * 1e6 / n }')
  calls=$(awk -v a="$calls_rules" -v b="$calls_none" -v n="$users" 'BEGIN { printf "%.2f", (a - b) / n }')
  PER_NOTICE_US[$users]=$us
  printf '%8s %14s %16s %12s\n' "$users" "$us" "$calls" "$t_rules"
done

last=${SIZES[${#SIZES[@]}-1]}
echo
echo "System calls per notice by call ($last users):"
awk -v n="$last" '
  FNR == NR { if ($NF != "total" && $4 ~ /^[0-9]+$/) base[$NF] = $4; next }
  $NF != "total" && $4 ~ /^[0-9]+$/ {
    d = ($4 - base[$NF]) / n
    if (d > 0.005 || d < -0.005) printf "  %-16s %6.2f\n", $NF, d
  }' "$WORK/none-$last.strace" "$WORK/rules-$last.strace" | sort -k2 -nr

if [ ${#SIZES[@]} -gt 1 ]; then
  first=${SIZES[0]}
  awk -v a="${PER_NOTICE_US[$first]}" -v b="${PER_NOTICE_US[$last]}" -v f="$first" -v l="$last" \
    'BEGIN { if (a > 0) printf "\nTime per notice at %s users / at %s users: %.2f\n", l, f, b / a }'
fi
