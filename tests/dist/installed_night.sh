# Shared by the install and package tests (sourced, POSIX sh): checks on an
# installed tree whose programs are in $1/bin, units in $1/lib/systemd/system,
# helpers in $1/libexec/tallykeeper and documents in $1/share.

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# The files under directory $1, one relative path a line, sorted.
files_under() {
  (cd "$1" && find . -type f -o -type l) | sed 's|^\./||' | LC_ALL=C sort
}

# Compares the files of installed tree $1 (the prefix) with the list every
# install must hold, and the modes of its programs.
check_installed_files() {
  prefix=$1
  expected='bin/tallykeeper
bin/tlkutil
lib/systemd/system/tallykeeper@.service
lib/systemd/system/tallykeeper@.timer
libexec/tallykeeper/pkzip
share/doc/tallykeeper/README.md
share/doc/tallykeeper/examples/mybbs.conf
share/man/man1/tallykeeper.1.gz
share/man/man1/tlkutil.1.gz'
  actual=$(files_under "$prefix")
  [ "$actual" = "$expected" ] ||
    fail "the installed files under $prefix differ:
$(printf '%s\n' "$expected" >"$work/expected"; printf '%s\n' "$actual" >"$work/actual"; diff "$work/expected" "$work/actual")"
  for program in bin/tallykeeper bin/tlkutil libexec/tallykeeper/pkzip; do
    [ -x "$prefix/$program" ] || fail "$prefix/$program is not executable"
  done
  grep -qx "ExecStart=$2/bin/tallykeeper" "$prefix/lib/systemd/system/tallykeeper@.service" ||
    fail "the service does not start $2/bin/tallykeeper: $(grep ExecStart "$prefix/lib/systemd/system/tallykeeper@.service")"
  grep -qx 'EnvironmentFile=/etc/tallykeeper/%i.conf' "$prefix/lib/systemd/system/tallykeeper@.service" ||
    fail "the service does not read /etc/tallykeeper/%i.conf"
  grep -qx 'OnCalendar=\*-\*-\* 04:30:00' "$prefix/lib/systemd/system/tallykeeper@.timer" ||
    fail "the timer does not fire at 04:30"
  # The pages as installed (compressed) render as cleanly as their sources.
  sh "$here/man_pages_test.sh" "$prefix"/share/man/man1/tallykeeper.1.gz \
    "$prefix"/share/man/man1/tlkutil.1.gz || fail "the installed man pages"
}

# systemd-analyze verify on the units as the instance "mybbs", their
# programs at `$2` in the service replaced by the tree's own ($1/bin), and
# the man pages of their Documentation= found in the tree.
verify_units() {
  prefix=$1
  if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "systemd-analyze not installed (Debian package systemd): units not verified"
    return 0
  fi
  mkdir -p "$work/units"
  sed "s|^ExecStart=$2/bin/|ExecStart=$prefix/bin/|" "$prefix/lib/systemd/system/tallykeeper@.service" \
    >"$work/units/tallykeeper@mybbs.service"
  cp "$prefix/lib/systemd/system/tallykeeper@.timer" "$work/units/tallykeeper@mybbs.timer"
  MANPATH="$prefix/share/man" systemd-analyze verify \
    "$work/units/tallykeeper@mybbs.service" "$work/units/tallykeeper@mybbs.timer" \
    >"$work/verify.out" 2>&1 || fail "systemd-analyze verify: $(cat "$work/verify.out")"
  [ ! -s "$work/verify.out" ] || fail "systemd-analyze verify warns: $(cat "$work/verify.out")"
}

# The night of the demo BBS with the installed programs only: the demo made
# by the installed tlkutil, the environment from the installed sample file
# (drives and working directory pointed at the demo), started from / as
# systemd starts it, with a PATH that holds zip but no pkzip, so the backup
# shows that the installed adapter is found by itself.
run_demo_night() {
  prefix=$1
  demo="$work/demo"
  for directory in /usr/bin /bin; do
    [ ! -e "$directory/pkzip" ] || fail "$directory/pkzip exists, so the installed adapter cannot be told apart"
  done
  command -v zip >/dev/null 2>&1 || fail "zip (Debian package zip) is not installed"
  "$prefix/bin/tlkutil" demo "$demo" >"$work/demo.out" 2>&1 || fail "tlkutil demo: $(cat "$work/demo.out")"
  sed -e "s|^TALLYKEEPER_DRIVES=.*|TALLYKEEPER_DRIVES='C=$demo'|" \
      -e "s|^TALLYKEEPER_WORKDIR=.*|TALLYKEEPER_WORKDIR=$demo/WORK|" \
      "$prefix/share/doc/tallykeeper/examples/mybbs.conf" >"$work/mybbs.conf"
  # The set-up checked first, as the sample file says, from / too: the
  # doctor enters TALLYKEEPER_WORKDIR as the job does and finds the
  # installed adapter as the job would.
  status=0
  (cd / && env -i HOME="$work" PATH=/usr/bin:/bin sh -c \
      'set -a && . "$1" && set +a && exec "$2" doctor' sh "$work/mybbs.conf" "$prefix/bin/tlkutil") \
    >"$work/doctor.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "tlkutil doctor exited with $status: $(cat "$work/doctor.out")"
  grep -q "^✓ working directory .*($demo/WORK) (TALLYKEEPER_WORKDIR)" "$work/doctor.out" ||
    fail "the doctor did not check in TALLYKEEPER_WORKDIR: $(cat "$work/doctor.out")"
  grep -q "^✓ archiver  *PKZIP = $prefix/bin/../libexec/tallykeeper/pkzip (installed with tallykeeper" \
    "$work/doctor.out" || fail "the doctor did not find the installed adapter: $(cat "$work/doctor.out")"
  status=0
  (cd / && env -i HOME="$work" PATH=/usr/bin:/bin sh -c \
      'set -a && . "$1" && set +a && exec "$2" </dev/null' sh "$work/mybbs.conf" "$prefix/bin/tallykeeper") \
    >"$work/night.out" 2>"$work/night.err" || status=$?
  [ "$status" -eq 0 ] ||
    fail "tallykeeper exited with $status: $(cat "$work/night.out" "$work/night.err")"
  grep -q 'Tallykeeper at your service' "$work/night.out" || fail "no closing line: $(cat "$work/night.out")"
  grep -q 'Backing up Usersbase  ──> Done' "$work/night.out" || fail "the backup was not done: $(cat "$work/night.out")"
  [ ! -s "$work/night.err" ] || fail "tallykeeper wrote to standard error: $(cat "$work/night.err")"
  unzip -l "$demo/RA/BACKUP/U_BACKUP.ZIP" >"$work/zip.out" 2>&1 || fail "no backup archive: $(cat "$work/zip.out")"
  grep -q ' USERS\.[A-Z]*$' "$work/zip.out" && grep -q ' USERSXI\.[A-Z]*$' "$work/zip.out" ||
    fail "the backup holds no copy of USERS.BBS and USERSXI.BBS: $(cat "$work/zip.out")"
  TALLYKEEPER_DRIVES="C=$demo" "$prefix/bin/tlkutil" msgbase 'C:\RA\MSGBASE' >"$work/msgbase.out" 2>&1 ||
    fail "the message base after the night: $(cat "$work/msgbase.out")"
  grep -q 'Welcome to our BBS' "$work/msgbase.out" || fail "no greeting in the message base: $(cat "$work/msgbase.out")"
}
