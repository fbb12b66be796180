#!/usr/bin/env bash
# Cost of one user notice: a BBS whose users all fire one upload upgrade,
# so every user gets one message posted into the Hudson base (lock, look at
# the five names, read MsgInfo, append, write MsgInfo, unlock, the journal
# entry, the log line).
#
# Each size runs on pairs of identical trees: one with the upload rule on
# and one with every rule off. The difference, divided by the notices, is
# the cost of a notice alone: wall time (without strace, each of ROUNDS
# rounds on fresh trees: min, median and max) and system calls (counted
# once with `strace -c -f`, without the syncs, which belong to the night).
# A base holds at most 65,535 messages, so beyond that many users only the
# first 65,535 fire the rule. Two sizes show whether the cost grows with the
# size of the base. Target: at most 10 system calls per notice.
#
#   bench/notice_benchmark.sh [USERS ...]     (default: 1000 10000)
#
# ROUNDS sets the number of rounds (default 5); BUILD_DIR the build
# directory (default build-bench); WORK_DIR the directory the trees go in
# (default a new one under $TMPDIR or /tmp).
set -euo pipefail

# shellcheck source=bench/bench_common.sh
. "$(dirname "$0")/bench_common.sh"
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(1000 10000)
bench_rounds
readonly MESSAGE_CAP=65535
readonly TARGET_CALLS=10

if ! command -v strace >/dev/null; then
  echo "strace is needed (apt-get install strace)" >&2
  exit 1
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

# Calls of a strace summary, the syncs left out.
calls_in() {
  awk '$NF != "total" && $NF !~ /sync/ && $4 ~ /^[0-9]+$/ { n += $4 } END { print n }' "$1"
}

# Messages in the base: MsgIdx.Bbs holds 3 bytes per message.
messages_in() {
  local index
  index=$(find "$1/RA/MSGBASE" -maxdepth 1 -iname 'msgidx.bbs' | head -n 1)
  if [ -z "$index" ]; then echo 0; else echo $(( $(stat -c %s "$index") / 3 )); fi
}

status=0
declare -A MEDIAN_US
for users in "${SIZES[@]}"; do
  notices=$(( users < MESSAGE_CAP ? users : MESSAGE_CAP ))
  : >"$WORK/rounds-$users.txt"
  for _ in $(seq 1 "$ROUNDS"); do
    for mode in rules none; do
      flag=""
      [ "$mode" = none ] && flag=--no-rules
      rm -rf "${WORK:?}/$mode"
      "$GENERATOR" "$WORK/$mode" "$users" $flag
    done
    t_rules=$(run_tree "$WORK/rules")
    t_none=$(run_tree "$WORK/none")
    posted=$(messages_in "$WORK/rules")
    if [ "$posted" != "$notices" ]; then
      echo "expected $notices messages in the base, found $posted" >&2
      exit 1
    fi
    awk -v a="$t_rules" -v b="$t_none" -v n="$notices" \
      'BEGIN { printf "%.2f %.6f\n", (a - b) * 1e6 / n, a }' >>"$WORK/rounds-$users.txt"
  done
  for mode in rules none; do
    flag=""
    [ "$mode" = none ] && flag=--no-rules
    rm -rf "${WORK:?}/$mode"
    "$GENERATOR" "$WORK/$mode" "$users" $flag
    run_tree "$WORK/$mode" "$WORK/$mode-$users.strace" >/dev/null
  done
  calls=$(awk -v a="$(calls_in "$WORK/rules-$users.strace")" -v b="$(calls_in "$WORK/none-$users.strace")" \
    -v n="$notices" 'BEGIN { printf "%.2f", (a - b) / n }')
  verdict=$(awk -v c="$calls" -v t="$TARGET_CALLS" 'BEGIN { print (c <= t ? "" : "  MISSED") }')
  [ -z "$verdict" ] || status=1
  MEDIAN_US[$users]=$(bench_spread "$WORK/rounds-$users.txt" 1 | awk '{ print $4 }')
  echo "$users users, $notices notices, $ROUNDS round(s)"
  echo "  us per notice       $(bench_spread "$WORK/rounds-$users.txt" 1)"
  echo "  run seconds         $(bench_spread "$WORK/rounds-$users.txt" 2)"
  echo "  calls per notice    $calls, $(awk -v c="$calls" -v t="$TARGET_CALLS" 'BEGIN { printf "%.2f", c / t }') x the target of $TARGET_CALLS (syncs not counted)$verdict"
done

last=${SIZES[${#SIZES[@]}-1]}
last_notices=$(( last < MESSAGE_CAP ? last : MESSAGE_CAP ))
echo
echo "System calls per notice by call ($last users):"
awk -v n="$last_notices" '
  FNR == NR { if ($NF != "total" && $4 ~ /^[0-9]+$/) base[$NF] = $4; next }
  $NF != "total" && $4 ~ /^[0-9]+$/ {
    d = ($4 - base[$NF]) / n
    if (d > 0.005 || d < -0.005) printf "  %-16s %6.2f\n", $NF, d
  }' "$WORK/none-$last.strace" "$WORK/rules-$last.strace" | sort -k2 -nr

if [ ${#SIZES[@]} -gt 1 ]; then
  first=${SIZES[0]}
  awk -v a="${MEDIAN_US[$first]}" -v b="${MEDIAN_US[$last]}" -v f="$first" -v l="$last" \
    'BEGIN { if (a > 0) printf "\nMedian time per notice at %s users / at %s users: %.2f\n", l, f, b / a }'
fi
exit $status
