#!/bin/sh
# Builds the two programs (the build's own output goes to a log file), makes
# the demo BBS in ./demo (a fresh one each time), checks its set-up, shows
# what the night would do (the dry run), runs the nightly job on it and
# shows what the job did: the log, the notices with one in full, the netmail
# to the sysop, the users whose level or flags changed, and the backup.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TK_BUILD_DIR:-$root/build}
demo=${TK_DEMO_DIR:-$root/demo}

step() {
  echo
  printf '== %s\n' "$*"
}

build_log="$build/demo-build.log"
step "Building tallykeeper and tlkutil in $build (a minute or two the first time; scripts/test.sh builds the tests)"
mkdir -p "$build"
if ! "$root/scripts/build.sh" tallykeeper tlkutil >"$build_log" 2>&1; then
  echo "The build failed; the end of its log, $build_log:" >&2
  tail -n 30 "$build_log" >&2
  exit 1
fi
tallykeeper="$build/src/run/tallykeeper"
tlkutil="$build/src/tools/tlkutil/tlkutil"
echo "Built $tallykeeper and $tlkutil (the build's output: $build_log)."

step "Making the demo BBS in $demo (tlkutil demo): its drive C: holds C:\\RA and C:\\WORK"
rm -rf "$demo"
made=$("$tlkutil" demo "$demo")
# The part that says what is where; the rest is shown below.
printf '%s\n' "$made" | awk '/^$/ { exit } { print }'

# The job's environment: the drive map and the BBS directory. The PKZIP
# adapter the backup runs is found after PATH, beside the built program as
# beside an installed one.
TALLYKEEPER_DRIVES="C=$demo"
RA='C:\RA'
export TALLYKEEPER_DRIVES RA

step "Checking the set-up as the job will find it (tlkutil doctor in C:\\WORK)"
checked=$(cd "$demo/WORK" && "$tlkutil" doctor) || {
  printf '%s\n' "$checked"
  exit 1
}
printf '%s\n' "$checked" | tail -n 1

# The user base as it is before the night, to compare with afterwards.
cp "$demo/RA/MSGBASE/USERS.BBS" "$demo/USERS.BEFORE"

step "What the night would do (tallykeeper --dry-run in C:\\WORK; it changes nothing)"
# Of the notices and the netmail, only who gets what: the night's own are
# shown in full below.
status=0
previewed=$(cd "$demo/WORK" && TALLYKEEPER_SCREEN=none "$tallykeeper" --dry-run </dev/null) || status=$?
printf '%s\n' "$previewed" | awk '
  /^[^ ]/ { section = $0 }
  section !~ /^(Messages|Netmail)/ || /^([^ ]|$)/ || /^  (---|To:|Subject:)/ { print }'
echo "(Of the messages only the recipient and subject here; tallykeeper --dry-run prints them whole.)"
[ "$status" -eq 0 ] || exit "$status"

step "Running the nightly job (tallykeeper in C:\\WORK, the text screen)"
(cd "$demo/WORK" && TALLYKEEPER_SCREEN=text "$tallykeeper" </dev/null)

step "The activity log it wrote (C:\\RA\\LOGS\\TALLY.LOG)"
cat "$demo/RA/LOGS/TALLY.LOG"

step "The notices it left in the message base (tlkutil msgbase C:\\RA\\MSGBASE)"
"$tlkutil" msgbase 'C:\RA\MSGBASE'

step "One notice in full: the greeting of the new user (tlkutil msgbase --show)"
greeting=$("$tlkutil" msgbase 'C:\RA\MSGBASE' | awk '/Welcome to our BBS/ { print $1; exit }')
"$tlkutil" msgbase 'C:\RA\MSGBASE' --show "${greeting:-1}"

step "The netmail it wrote to the sysop (tlkutil netmail C:\\RA\\NETMAIL --text)"
"$tlkutil" netmail 'C:\RA\NETMAIL' --text

step "The users whose level or flags changed, and those purged (tlkutil users --diff)"
# Exit code 1, as diff(1): the bases differ.
"$tlkutil" users --diff "$demo/USERS.BEFORE" 'C:\RA\MSGBASE\USERS.BBS' || [ $? -eq 1 ]

step "The backup (C:\\RA\\BACKUP\\U_BACKUP.ZIP, packed through the pkzip adapter)"
unzip -l "$demo/RA/BACKUP/U_BACKUP.ZIP"

echo
echo "The demo BBS is in $demo (drive C:); the user base before the night is $demo/USERS.BEFORE."
echo "Run the night again with:"
echo "  cd '$demo/WORK' && TALLYKEEPER_DRIVES='C=$demo' RA='C:\\RA' $tallykeeper"
