#!/bin/sh
# The README's first command, scripts/demo.sh, on the programs built here (the
# two targets are up to date, so nothing is rebuilt): it runs through and
# shows each step, the build's output only in its log, the dry run before the
# night, one notice in full, the netmail's text and the users that changed.
#   demo_script_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tk-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  printf '%s\n' '--- demo.sh said:' >&2
  cat "$work/demo.out" >&2
  exit 1
}

status=0
TK_BUILD_DIR=$build TK_DEMO_DIR=$work/demo sh "$source_dir/scripts/demo.sh" \
  >"$work/demo.out" 2>&1 </dev/null || status=$?
[ "$status" -eq 0 ] || fail "demo.sh exited with $status"

# Each step says what it does, in order.
grep '^== ' "$work/demo.out" | sed 's/ (.*//; s/ in .*//' >"$work/steps"
printf '%s\n' '== Building tallykeeper and tlkutil' '== Making the demo BBS' \
  '== Checking the set-up as the job will find it' '== What the night would do' '== Running the nightly job' \
  '== The activity log it wrote' '== The notices it left' '== One notice' \
  '== The netmail it wrote to the sysop' '== The users whose level or flags changed, and those purged' \
  '== The backup' >"$work/expected"
diff "$work/expected" "$work/steps" >"$work/steps.diff" || fail "the steps differ: $(cat "$work/steps.diff")"

check() {
  grep -q -- "$1" "$work/demo.out" || fail "no '$1' ($2)"
}
check '^All [0-9]* checks passed' "the doctor's verdict"
# The dry run's report, before the night, with the users it would change.
awk '/^== What the night would do/ { on = 1; next } /^== / { on = 0 } on' "$work/demo.out" >"$work/dry-run"
grep -q 'Bram Oakes' "$work/dry-run" && grep -q 'Hana Reed' "$work/dry-run" ||
  fail "the dry run shows neither the raised level nor the new user"
! grep -q 'welcome to The Quorvane Demo BBS' "$work/dry-run" || fail "the dry run shows the texts in full"
check 'Tallykeeper at your service' "the night's closing line"
check '^Subject: *Welcome to our BBS' "the greeting's header"
check 'welcome to The Quorvane Demo BBS' "the greeting's text"
check 'logged on to your BBS!' "the netmail's subject"
check 'A new user called' "the netmail's text"
check '^Bram Oakes  level .* 10  →  20' "a raised level in the diff"
check 'removed  level 10, marked deleted' "a purged user in the diff"
check ' USERS\.' "the backup listing"
# The build said one line; its output is in the log. Only the two programs
# were asked for: no test binary was linked by it.
grep -q '^Built .*demo-build.log' "$work/demo.out" || fail "no line for the build"
! grep -Eq '^\[[0-9]+/[0-9]+\]|^-- |ninja: ' "$work/demo.out" || fail "the build's output is on the screen"
[ -s "$build/demo-build.log" ] || fail "no build log $build/demo-build.log"
! grep -q 'Linking CXX executable tests/' "$build/demo-build.log" || fail "the demo built tests"
echo "demo.sh ran its $(wc -l <"$work/steps") steps"
