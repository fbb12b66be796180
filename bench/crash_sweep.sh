#!/usr/bin/env bash
# The crash and fault sweep's figures as a table: every file call of a full
# nightly run of the fixture BBS crashed at, its power cut in each of three
# persistence models, and failed with each error the host can give there (or
# cut short); the same crashes and power cuts at every call of the run that
# finishes a commit the night left; each case checked, and checked again
# after a following normal run (tests/e2e/crash_sweep.h says what is
# checked). Breaks must be 0, and no cut may leave more than one message
# twice; each break found is listed above the table.
#
#   bench/crash_sweep.sh [JOBS]     (default: the number of processors)
#
# BUILD_DIR chooses the build directory (default build).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
JOBS=${1:-$(nproc 2>/dev/null || echo 2)}

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  generator=""
  command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
  # shellcheck disable=SC2086
  cmake -S "$ROOT" -B "$BUILD" $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target crash_sweep >/dev/null
SWEEP=$BUILD/tests/e2e/crash_sweep

# The trees go on a RAM disk where there is one, as in CTest.
[ -d /dev/shm ] && export TMPDIR=${TMPDIR:-/dev/shm}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
start=$(date +%s.%N)
for shard in $(seq 0 $((JOBS - 1))); do
  "$SWEEP" --shard "$shard" --of "$JOBS" --table >"$OUT/$shard" 2>&1 &
done
wait || true
end=$(date +%s.%N)

cat "$OUT"/* | grep '^BREAK' || true
printf "%-24s %10s %10s\n" "call" "faults" "breaks"
cat "$OUT"/* | grep -E '^[A-Za-z]+ +[0-9]+ +[0-9]+$' | grep -v '^all ' | sort |
  awk '{ faults[$1] += $2; breaks[$1] += $3; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
       END { for (i = 1; i <= n; i++) printf "%-24s %10d %10d\n", order[i], faults[order[i]], breaks[order[i]] }'
cat "$OUT"/* | awk -v seconds="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" -v jobs="$JOBS" '
  /^calls in the run/ {
    calls = $5 + 0
    match($0, /calls swept [0-9]+/); swept += substr($0, RSTART + 12, RLENGTH - 12)
    match($0, /crashes [0-9]+/); crashes += substr($0, RSTART + 8, RLENGTH - 8)
    match($0, /power cuts [0-9]+/); cuts += substr($0, RSTART + 11, RLENGTH - 11)
    match($0, /errors [0-9]+/); errors += substr($0, RSTART + 7, RLENGTH - 7)
    match($0, /short transfers [0-9]+/); shorts += substr($0, RSTART + 16, RLENGTH - 16)
  }
  /^all +[0-9]+ +[0-9]+$/ { total_faults += $2; total_breaks += $3 }
  /^calls in the roll-forward run/ {
    rolled = $6 + 0
    match($0, /one message twice [0-9]+/); twice += substr($0, RSTART + 18, RLENGTH - 18)
    match($0, /after one cut [0-9]+/); most = substr($0, RSTART + 14, RLENGTH - 14) + 0
    if (most > most_twice) most_twice = most
  }
  END {
    printf "%-24s %10d %10d\n", "all", total_faults, total_breaks
    printf "\ncalls in the run   %d (and %d of the roll-forward run)\ncalls swept        %d\nfaults injected    %d (crashes %d, power cuts %d in 3 models, errors %d, short transfers %d)\nbreaks             %d\ntwice after a cut  %d cuts left one message twice, none more than %d\n",
           calls, rolled, swept, total_faults, crashes, cuts, errors, shorts, total_breaks, twice, most_twice
    printf "time               %.1f s with %d jobs\n", seconds, jobs
    exit total_breaks == 0 && most_twice <= 1 ? 0 : 1
  }'
