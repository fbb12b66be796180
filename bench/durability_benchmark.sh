#!/usr/bin/env bash
# What making the night durable costs: a night of USERS users of whom one in
# EVERY fires the upload rule (a notice each), run by the program as built
# here and by the program of BASELINE (a git revision, built once beside
# it), on identical trees on the same disk. Before its commit record the
# night syncs the five message base files and their directory, then the
# notice journal; the target is at most 1.1 x the baseline's wall time.
# Each round runs both on fresh copies back to back and the ratio is taken
# within the round; the median of the rounds' ratios counts.
#
#   bench/durability_benchmark.sh [USERS [EVERY]]     (default: 300000 10)
#
# BASELINE defaults to the revision before the night's messages were made
# durable; ROUNDS sets the rounds (default 3); BUILD_DIR chooses the build
# directory (default build-bench); WORK_DIR the directory the trees go in.
set -euo pipefail

# shellcheck source=bench/bench_common.sh
. "$(dirname "$0")/bench_common.sh"
USERS=${1:-300000}
EVERY=${2:-10}
ROUNDS=${ROUNDS:-3}
BASELINE=${BASELINE:-$(git -C "$ROOT" log --format=%H -1 \
  --grep='made durable before the commit record')~1}

bench_build tallykeeper notice_bench_bbs
PROGRAM=$BUILD/src/run/tallykeeper

bench_work tk_durability_bench
git -C "$ROOT" worktree add --detach "$WORK/baseline-src" "$BASELINE" >/dev/null 2>&1
trap 'git -C "$ROOT" worktree remove --force "$WORK/baseline-src" >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT
cmake -S "$WORK/baseline-src" -B "$WORK/baseline-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTALLYKEEPER_TESTS=OFF >/dev/null
cmake --build "$WORK/baseline-build" --target tallykeeper >/dev/null
BASELINE_PROGRAM=$WORK/baseline-build/src/run/tallykeeper

"$GENERATOR" "$WORK/pristine" "$USERS" --every "$EVERY"

# run_tree PROGRAM DIR: one night without a backup; prints the wall seconds.
run_tree() {
  local program=$1 dir=$2 start
  start=$(date +%s.%N)
  (
    cd "$dir/WORK"
    export TALLYKEEPER_DRIVES="C=$dir" RA='C:\RA' TALLYKEEPER_SCREEN=none
    "$program" /NB >/dev/null
  )
  bench_seconds_since "$start" 6
}

fs_type=$(df -T "$WORK" | awk 'NR == 2 { print $2 }')
echo "$USERS users, a notice for one in $EVERY, on $fs_type ($WORK)"
printf '%6s %12s %12s %8s\n' round baseline durable ratio
ratios=()
for round in $(seq 1 "$ROUNDS"); do
  rm -rf "$WORK/a" "$WORK/b"
  cp -a "$WORK/pristine" "$WORK/a"
  cp -a "$WORK/pristine" "$WORK/b"
  sync
  t_base=$(run_tree "$BASELINE_PROGRAM" "$WORK/a")
  t_new=$(run_tree "$PROGRAM" "$WORK/b")
  ratio=$(awk -v a="$t_new" -v b="$t_base" 'BEGIN { printf "%.3f", a / b }')
  ratios+=("$ratio")
  printf '%6s %12s %12s %8s\n' "$round" "$t_base" "$t_new" "$ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END { print r[int((NR + 1) / 2)] }')
echo "median ratio $median (target at most 1.1)"
awk -v m="$median" 'BEGIN { exit m <= 1.1 ? 0 : 1 }'
