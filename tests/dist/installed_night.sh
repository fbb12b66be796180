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
share/doc/tallykeeper/changelog.Debian.gz
share/doc/tallykeeper/copyright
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
  gzip -dc "$prefix/share/doc/tallykeeper/changelog.Debian.gz" | cmp -s - "$here/../../dist/debian/changelog" ||
    fail "the installed changelog.Debian.gz is not dist/debian/changelog"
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
  # The service is exposed no more than it was (2.5 of 10, OK; 25 on the
  # scale of --threshold) before it got its nice and I/O settings.
  systemd-analyze security --offline=true --threshold=25 "$work/units/tallykeeper@mybbs.service" \
    >"$work/security.out" 2>&1 || fail "systemd-analyze security: $(tail -n 1 "$work/security.out")"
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

# The demo BBS made by tree $1's tlkutil in directory $2, its backup by
# PKZIP or ARJ ($3), and the unit's environment file for it as $2.conf.
make_unit_demo() {
  "$1/bin/tlkutil" demo "$2" >"$2.out" 2>&1 || fail "tlkutil demo: $(cat "$2.out")"
  if [ "$3" = ARJ ]; then
    printf '[backup]\nuse_pkzip = off\n' >"$2.arj"
    (cd "$2/WORK" && TALLYKEEPER_DRIVES="C=$2" "$1/bin/tlkutil" settings apply "$2.arj") >"$2.out" 2>&1 ||
      fail "tlkutil settings apply: $(cat "$2.out")"
  fi
  sed -e "s|^TALLYKEEPER_DRIVES=.*|TALLYKEEPER_DRIVES='C=$2'|" \
      -e "s|^TALLYKEEPER_WORKDIR=.*|TALLYKEEPER_WORKDIR=$2/WORK|" \
      "$1/share/doc/tallykeeper/examples/mybbs.conf" >"$2.conf"
}

# What a night under the unit's restrictions must have done in demo $1:
# run through, and made its backup with $2 (PKZIP or ARJ) as account $3.
check_unit_night() {
  grep -q 'Backing up Usersbase  ──> Done' "$1.night" || fail "$2 under the unit's restrictions: $(cat "$1.night")"
  case $2 in
    PKZIP) archive="$1/RA/BACKUP/U_BACKUP.ZIP" ;;
    ARJ) archive="$1/RA/BACKUP/U_BACKUP.ARJ" ;;
  esac
  [ "$(stat -c %U "$archive")" = "$3" ] || fail "$archive belongs to $(stat -c %U "$archive"), not $3"
}

# The service's ExecStart under the service's own restrictions, for two
# nights: as root with PKZIP, and with ARJ as the BBS's account that the
# User=/Group= drop-in of the README gives it (nobody here), so that both
# archivers are seen to run under them. Where systemd is PID 1 it runs the
# night (systemd-run with the [Service] lines of the unit); elsewhere the
# restrictions a process can take on without systemd are taken by hand (no
# new privileges, the capability bounding set, Nice=, the I/O class and
# priority, /usr, /boot and /etc read-only), and systemd-analyze verify
# (verify_units) vouches for the rest. $2 is a directory outside /tmp
# (PrivateTmp= hides /tmp from the service).
check_units_under_restrictions() {
  prefix=$1
  service="$prefix/lib/systemd/system/tallykeeper@.service"
  nobody_group=$(id -gn nobody 2>/dev/null) || nobody_group=""
  if [ "$(id -u)" -ne 0 ] || [ -z "$nobody_group" ]; then
    echo "not root or no account nobody: the nights under the unit's restrictions were not run"
    return 0
  fi
  second=ARJ
  command -v arj >/dev/null 2>&1 || {
    echo "arj (Debian package arj) is not installed: both nights under the unit's restrictions use PKZIP"
    second=PKZIP
  }
  if [ -d /run/systemd/system ] && command -v systemd-run >/dev/null 2>&1; then
    base=$(mktemp -d "$2/tk-units.XXXXXX")
    chmod 755 "$base"
    # The caller's tree stays its own: these functions share its variables.
    tree="$base/prefix"
    cp -a "$prefix" "$tree"
    # Every restriction of the unit, as it stands there.
    sed -n '/^\[Service\]/,/^\[/p' "$service" |
      grep -E '^[A-Za-z]+=' | grep -vE '^(Type|ExecStart|EnvironmentFile|SyslogIdentifier)=' >"$base/properties"
    for night in root nobody; do
      archiver=PKZIP
      [ "$night" = root ] || archiver=$second
      demo="$base/$night"
      make_unit_demo "$tree" "$demo" "$archiver"
      set --
      while IFS= read -r property; do
        set -- "$@" -p "$property"
      done <"$base/properties"
      account=root
      # As the BBS's account where it may reach the program here.
      if [ "$night" = nobody ] &&
         setpriv --reuid nobody --regid "$nobody_group" --clear-groups test -x "$tree/bin/tallykeeper"; then
        account=nobody
        chown -R nobody:"$nobody_group" "$demo"
        set -- "$@" -p User=nobody -p Group="$nobody_group"
      fi
      status=0
      systemd-run --quiet --pipe --wait --collect -p EnvironmentFile="$demo.conf" "$@" \
        "$tree/bin/tallykeeper" </dev/null >"$demo.night" 2>&1 || status=$?
      [ "$status" -eq 0 ] || fail "the night with $archiver under systemd-run exited with $status: $(cat "$demo.night")"
      check_unit_night "$demo" "$archiver" "$account"
    done
    rm -rf "$base"
    echo "the nights with PKZIP and $second ran under the unit's restrictions (systemd-run)"
    return 0
  fi
  for tool in unshare setpriv ionice nice; do
    command -v "$tool" >/dev/null 2>&1 || {
      echo "$tool not found: the nights under the unit's restrictions were not run"
      return 0
    }
  done
  unshare --mount true 2>/dev/null || {
    echo "no mount namespace to be had: the nights under the unit's restrictions were not run"
    return 0
  }
  value() { sed -n "s/^$1=//p" "$service"; }
  grep -qx 'NoNewPrivileges=yes' "$service" || fail "the service lost NoNewPrivileges=yes"
  grep -qx 'ProtectSystem=full' "$service" || fail "the service lost ProtectSystem=full"
  [ "$(value IOSchedulingClass)" = best-effort ] || fail "IOSchedulingClass=$(value IOSchedulingClass)"
  capabilities=-all
  for capability in $(value CapabilityBoundingSet); do
    capabilities="$capabilities,+$(printf '%s' "${capability#CAP_}" | tr '[:upper:]' '[:lower:]')"
  done
  chmod 755 "$work"
  for night in root nobody; do
    archiver=PKZIP
    [ "$night" = root ] || archiver=$second
    demo="$work/units-$night"
    make_unit_demo "$prefix" "$demo" "$archiver"
    set -- --no-new-privs --bounding-set "$capabilities" --inh-caps -all
    account=root
    if [ "$night" = nobody ]; then
      account=nobody
      chown -R nobody:"$nobody_group" "$demo"
      set -- "$@" --reuid nobody --regid "$nobody_group" --clear-groups
    fi
    status=0
    unshare --mount sh -c '
      for directory in /usr /boot /etc; do
        [ -d "$directory" ] || continue
        mount --bind "$directory" "$directory" && mount -o remount,bind,ro "$directory" || exit 70
      done
      program=$1 conf=$2 nice=$3 io=$4
      shift 4
      exec setpriv "$@" nice -n "$nice" ionice -c 2 -n "$io" env -i PATH=/usr/bin:/bin \
        sh -c "set -a && . \"\$1\" && set +a && exec \"\$2\" </dev/null" sh "$conf" "$program"
    ' sh "$prefix/bin/tallykeeper" "$demo.conf" "$(value Nice)" "$(value IOSchedulingPriority)" "$@" \
      >"$demo.night" 2>&1 || status=$?
    [ "$status" -eq 0 ] ||
      fail "the night with $archiver under the unit's restrictions exited with $status: $(cat "$demo.night")"
    check_unit_night "$demo" "$archiver" "$account"
  done
  echo "the nights with PKZIP as root and $second as nobody ran with the unit's capabilities, priorities and read-only system (systemd is not PID 1)"
}
