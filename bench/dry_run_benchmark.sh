#!/usr/bin/env bash
# Memory and time of a dry run over a large user base: USERS users, one in
# ten due for an upload upgrade with its notice, the backup on (so the run
# also copies USERS.BBS twice before it would pack the copies). Everything
# the run writes stays in the overlay: in memory up to its budget, then in an
# unlinked scratch file under $TMPDIR. Target: peak resident memory under
# 64 MiB, whatever the number of users. The tree is checked to be unchanged
# and the report to list every changed user.
#
#   bench/dry_run_benchmark.sh [USERS]     (default: 300000, about 300 MB)
#
# BUILD_DIR chooses the build directory (default build-bench); WORK_DIR the
# directory the tree goes in (default a new one under $TMPDIR or /tmp; the
# scratch file needs about three times the size of the user base in $TMPDIR).
set -euo pipefail

# shellcheck source=bench/bench_common.sh
. "$(dirname "$0")/bench_common.sh"
bench_user_count 300000 "$@"
bench_need_time

bench_build tallykeeper dry_run_bench_bbs
PROGRAM=$BUILD/src/run/tallykeeper

bench_work tk_dry_run_bench
TREE=$WORK/bbs
"$GENERATOR" "$TREE" "$USERS"
BYTES=$(stat -c %s "$TREE/RA/MSGBASE/USERS.BBS")

# Every file's name, size, time and checksum, to show the tree untouched.
state() { (cd "$TREE" && find . -printf '%p %s %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }
state >"$WORK/before.txt"

start=$(date +%s.%N)
(
  cd "$TREE/WORK"
  # The PKZIP adapter of the source tree, as an installed program finds its own.
  export TALLYKEEPER_DRIVES="C=$TREE" RA='C:\RA' PATH="$ROOT/scripts:$PATH"
  /usr/bin/time -v -o "$WORK/time.txt" "$PROGRAM" --dry-run --json >"$WORK/report.json"
)
t_dry=$(bench_seconds_since "$start")
peak_kib=$(bench_peak_kib "$WORK/time.txt")

state >"$WORK/after.txt"
if ! cmp -s "$WORK/before.txt" "$WORK/after.txt"; then
  echo "the dry run changed the tree:" >&2
  diff "$WORK/before.txt" "$WORK/after.txt" >&2 || true
  exit 1
fi
changed=$(grep -o '"field":"security level"' "$WORK/report.json" | wc -l)
messages=$(grep -o '"subject":' "$WORK/report.json" | wc -l)
expected=$(( (USERS + 9) / 10 ))
if [ "$changed" != "$expected" ] || [ "$messages" != "$expected" ]; then
  echo "the report lists $changed level changes and $messages notices, not $expected" >&2
  exit 1
fi

awk -v users="$USERS" -v bytes="$BYTES" -v dry="$t_dry" -v kib="$peak_kib" \
  -v changed="$changed" -v report="$(stat -c %s "$WORK/report.json")" '
  BEGIN {
    printf "users                %d (%.1f MB), %d changing\n", users, bytes / 1e6, changed
    printf "dry run              %.3f s, %.0f users/s\n", dry, users / dry
    printf "report (JSON)        %.1f MB\n", report / 1e6
    printf "peak resident memory %.1f MiB (target < 64)%s\n", kib / 1024, kib < 65536 ? "" : "  MISSED"
    printf "tree                 unchanged\n"
  }'
