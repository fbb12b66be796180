#!/usr/bin/env bash
# Peak memory of a night with the rules on: USERS users, one in ten raised
# by the upload rule with its notice (the dry-run benchmark's tree: up to
# the 65,535 messages a base holds), no backup. Each size runs ROUNDS times on fresh copies of its tree; min,
# median and max of the peak resident memory are printed, and each size's
# median against the first size's (its floor: what the night holds
# whatever the size). Target: flat, at most 1 MiB more at 300,000 users
# than at 30,000.
#
#   bench/night_memory_benchmark.sh [USERS ...]  (default: 30000 300000 1000000)
#
# ROUNDS sets the number of rounds (default 3); BUILD_DIR the build
# directory (default build-bench); WORK_DIR the directory the trees go in
# (default a new one under $TMPDIR or /tmp; about twice the largest base).
set -euo pipefail

# shellcheck source=bench/bench_common.sh
. "$(dirname "$0")/bench_common.sh"
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(30000 300000 1000000)
ROUNDS=${ROUNDS:-3}
bench_rounds
bench_need_time

bench_build tallykeeper dry_run_bench_bbs
PROGRAM=$BUILD/src/run/tallykeeper

bench_work tk_night_memory_bench
status=0
floor=""
for users in "${SIZES[@]}"; do
  rm -rf "$WORK/bbs"
  "$GENERATOR" "$WORK/bbs" "$users"
  : >"$WORK/peaks-$users.txt"
  for _ in $(seq 1 "$ROUNDS"); do
    rm -rf "$WORK/night"
    cp -a "$WORK/bbs" "$WORK/night"
    (
      cd "$WORK/night/WORK"
      export TALLYKEEPER_DRIVES="C=$WORK/night" RA='C:\RA' TALLYKEEPER_SCREEN=none
      /usr/bin/time -v -o "$WORK/time.txt" "$PROGRAM" /NB >/dev/null
    )
    awk -v k="$(bench_peak_kib "$WORK/time.txt")" 'BEGIN { printf "%.2f\n", k / 1024 }' \
      >>"$WORK/peaks-$users.txt"
  done
  notices=$(( (users + 9) / 10 ))
  [ "$notices" -le 65535 ] || notices=65535  # as many as a base holds
  median=$(bench_spread "$WORK/peaks-$users.txt" 1 | awk '{ print $4 }')
  [ -n "$floor" ] || floor=$median
  printf '%8d users, %6d notices: peak MiB %s; %+.2f MiB against %s users\n' "$users" \
    "$notices" "$(bench_spread "$WORK/peaks-$users.txt" 1)" \
    "$(awk -v m="$median" -v f="$floor" 'BEGIN { print m - f }')" "${SIZES[0]}"
  if [ "$users" -le 300000 ] &&
     ! awk -v m="$median" -v f="$floor" 'BEGIN { exit !(m - f <= 1) }'; then
    echo "  MISSED: more than 1 MiB above the first size" >&2
    status=1
  fi
done
rm -rf "$WORK/bbs" "$WORK/night"
exit $status
