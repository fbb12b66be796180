#!/bin/sh
# Builds the programs, makes the demo BBS in ./demo (a fresh one each time),
# runs the nightly job on it and shows what the job did.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TK_BUILD_DIR:-$root/build}
demo=${TK_DEMO_DIR:-$root/demo}

"$root/scripts/build.sh" >/dev/null
tallykeeper="$build/src/run/tallykeeper"
tlkutil="$build/src/tools/tlkutil/tlkutil"

rm -rf "$demo"
"$tlkutil" demo "$demo" >/dev/null

echo "== tallykeeper on the demo BBS in $demo"
(cd "$demo/WORK" &&
  TALLYKEEPER_DRIVES="C=$demo" RA='C:\RA' TALLYKEEPER_SCREEN=text PATH="$root/scripts:$PATH" \
    "$tallykeeper" </dev/null)
echo
echo "== The activity log (C:\\RA\\LOGS\\TALLY.LOG)"
cat "$demo/RA/LOGS/TALLY.LOG"
echo
echo "== The notices in the message base (tlkutil msgbase)"
TALLYKEEPER_DRIVES="C=$demo" "$tlkutil" msgbase 'C:\RA\MSGBASE'
echo
echo "== The users afterwards (tlkutil users)"
TALLYKEEPER_DRIVES="C=$demo" "$tlkutil" users 'C:\RA\MSGBASE\USERS.BBS'
echo
echo "== Netmail to the sysop (tlkutil netmail)"
TALLYKEEPER_DRIVES="C=$demo" "$tlkutil" netmail 'C:\RA\NETMAIL'
echo
echo "== The backup (C:\\RA\\BACKUP\\U_BACKUP.ZIP, made through scripts/pkzip)"
unzip -l "$demo/RA/BACKUP/U_BACKUP.ZIP"
echo
echo "The demo BBS is in $demo (drive C:). Run it again with:"
echo "  cd '$demo/WORK' && TALLYKEEPER_DRIVES='C=$demo' RA='C:\\RA' PATH=\"$root/scripts:\$PATH\" $tallykeeper"
