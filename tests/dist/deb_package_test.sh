#!/bin/sh
# `cpack -G DEB` of the build as it is: the package's control fields and
# contents, then its programs, unpacked into a temporary root, running the
# demo night.
#   deb_package_test.sh BUILD_DIR
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v dpkg-deb >/dev/null 2>&1; then
  echo "SKIPPED: dpkg-deb (Debian package dpkg) is not installed"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tk-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$here/installed_night.sh"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.out" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.out")"
set -- "$work"/out/tallykeeper_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "no single tallykeeper_*.deb: $(ls "$work/out")"
deb=$1

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = tallykeeper ] || fail "Package: $(field Package)"
# Version and Maintainer are those of the changelog's newest entry, whose
# version is the project's with a Debian revision.
changelog="$here/../../dist/debian/changelog"
project_version=$(sed -n 's/^project(Tallykeeper VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
newest_version=$(sed -n '1s/^tallykeeper (\([^)]*\)).*/\1/p' "$changelog")
[ "$(field Version)" = "$newest_version" ] || fail "Version: $(field Version), the changelog's: $newest_version"
case $newest_version in
  "$project_version"-[0-9]*) ;;
  *) fail "the changelog's newest version $newest_version is not $project_version-REVISION" ;;
esac
newest_maintainer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' "$changelog" | head -n 1)
[ "$(field Maintainer)" = "$newest_maintainer" ] || fail "Maintainer: $(field Maintainer), the changelog's: $newest_maintainer"
depends=$(field Depends)
for package in zip arj libc6 libstdc++6; do
  printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$package" ||
    fail "Depends lacks $package: $depends"
done
dpkg-deb --info "$deb" >"$work/info.out" || fail "dpkg-deb --info failed"
grep -q 'Description: nightly maintenance' "$work/info.out" || fail "no description: $(cat "$work/info.out")"

# The maintainer scripts that tell a running systemd of the units.
for script in postinst prerm postrm; do
  grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script +#!/bin/sh" "$work/info.out" ||
    fail "no executable $script: $(cat "$work/info.out")"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst | grep -q 'daemon-reload' || fail "postinst reloads nothing"

# Every file under /usr, owned by root, the programs executable.
dpkg-deb --contents "$deb" >"$work/contents.out"
awk '$1 !~ /^d/ { print $1, $2, $6 }' "$work/contents.out" | LC_ALL=C sort -k3 >"$work/files"
expected='-rwxr-xr-x root/root ./usr/bin/tallykeeper
-rwxr-xr-x root/root ./usr/bin/tlkutil
-rw-r--r-- root/root ./usr/lib/systemd/system/tallykeeper@.service
-rw-r--r-- root/root ./usr/lib/systemd/system/tallykeeper@.timer
-rwxr-xr-x root/root ./usr/libexec/tallykeeper/pkzip
-rw-r--r-- root/root ./usr/share/doc/tallykeeper/README.md
-rw-r--r-- root/root ./usr/share/doc/tallykeeper/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/tallykeeper/copyright
-rw-r--r-- root/root ./usr/share/doc/tallykeeper/examples/mybbs.conf
-rw-r--r-- root/root ./usr/share/man/man1/tallykeeper.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/tlkutil.1.gz'
[ "$(cat "$work/files")" = "$expected" ] ||
  fail "the package's files differ:
$(printf '%s\n' "$expected" | diff - "$work/files")"

# lintian, as Debian checks its packages: no error, no warning, and none of
# its hardening notes (the programs are built with Debian's flags).
command -v lintian >/dev/null 2>&1 ||
  fail "lintian (Debian package lintian) is not installed; scripts/install_packages.sh installs it"
status=0
lintian --display-info --fail-on error,warning "$deb" >"$work/lintian.out" 2>"$work/lintian.err" || status=$?
[ "$status" -eq 0 ] && ! grep -q '^[EW]: ' "$work/lintian.out" ||
  fail "lintian exited with $status: $(cat "$work/lintian.out" "$work/lintian.err")"
! grep -q ': hardening-' "$work/lintian.out" || fail "lintian: $(cat "$work/lintian.out")"
echo "lintian $(lintian --version | sed 's/^Lintian v//') on $(basename "$deb"):"
sed 's/^/  /' "$work/lintian.out"

root="$work/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
check_installed_files "$root/usr" /usr
verify_units "$root/usr" /usr
run_demo_night "$root/usr"

# The maintainer scripts of package $1 as they act where systemd runs, with
# recording stand-ins for systemctl and deb-systemd-invoke, in a mount
# namespace whose /run/systemd/system says that systemd runs and whose
# /etc/systemd/system holds the links of one enabled timer of the package
# and one of another: an install starts the enabled timer, an upgrade
# restarts it, a removal stops every instance, an upgrade stops nothing.
check_maintainer_scripts_with_systemd() {
  if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null 2>&1; then
    echo "not root or no unshare: the maintainer scripts were not run as where systemd runs"
    return 0
  fi
  scripts="$work/scripts"
  mkdir -p "$scripts/bin" "$scripts/etc/timers.target.wants"
  dpkg-deb --control "$1" "$scripts/control"
  for tool in systemctl deb-systemd-invoke; do
    printf '#!/bin/sh
echo "%s $*" >>"%s"
' "$tool" "$scripts/calls" >"$scripts/bin/$tool"
    chmod 755 "$scripts/bin/$tool"
  done
  ln -s /lib/systemd/system/tallykeeper@.timer "$scripts/etc/timers.target.wants/tallykeeper@mybbs.timer"
  ln -s /lib/systemd/system/other@.timer "$scripts/etc/timers.target.wants/other@mybbs.timer"
  calls() {
    : >"$scripts/calls"
    unshare --mount sh -c '
      mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system &&
        mount --bind "$1/etc" /etc/systemd/system || exit 70
      script=$2
      shift 2
      PATH="$0/bin:$PATH" DPKG_ROOT="" exec sh "$script" "$@"
    ' "$scripts" "$scripts" "$scripts/control/$1" "$2" "$3" >"$scripts/out" 2>&1 ||
      fail "$1 $2 $3: $(cat "$scripts/out")"
    tr '\n' ';' <"$scripts/calls"
  }
  reload='systemctl --system daemon-reload;'
  [ "$(calls postinst configure '')" = "${reload}deb-systemd-invoke start tallykeeper@mybbs.timer;" ] ||
    fail "postinst configure: $(cat "$scripts/calls")"
  [ "$(calls postinst configure 1.05)" = "${reload}deb-systemd-invoke restart tallykeeper@mybbs.timer;" ] ||
    fail "postinst configure on an upgrade: $(cat "$scripts/calls")"
  [ "$(calls prerm remove '')" = "deb-systemd-invoke stop tallykeeper@*.timer tallykeeper@*.service;" ] ||
    fail "prerm remove: $(cat "$scripts/calls")"
  [ "$(calls prerm upgrade 1.05-2)" = "" ] || fail "prerm upgrade: $(cat "$scripts/calls")"
  [ "$(calls postrm remove '')" = "$reload" ] || fail "postrm remove: $(cat "$scripts/calls")"
  [ -L "$scripts/etc/timers.target.wants/tallykeeper@mybbs.timer" ] || fail "postrm remove disabled the timer"
  [ "$(calls postrm purge '')" = "$reload" ] || fail "postrm purge: $(cat "$scripts/calls")"
  [ ! -L "$scripts/etc/timers.target.wants/tallykeeper@mybbs.timer" ] || fail "postrm purge left the timer's link"
  [ -L "$scripts/etc/timers.target.wants/other@mybbs.timer" ] || fail "postrm purge removed another package's link"
}

# Installed, removed and purged by dpkg in a root of its own, the
# maintainer scripts run in it (DPKG_ROOT) as on a host without systemd: a
# removal keeps the timer the sysop enabled (installing again brings it
# back), a purge removes its link and nobody else's.
target="$work/target"
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates" "$target/etc/systemd/system/timers.target.wants"
: >"$target/var/lib/dpkg/status"
in_target() {
  dpkg --root="$target" --force-script-chrootless --force-depends --log=/dev/null "$@" \
    >"$work/dpkg.out" 2>&1 || fail "dpkg $*: $(cat "$work/dpkg.out")"
}
wants="$target/etc/systemd/system/timers.target.wants"
in_target -i "$deb"
ln -s /usr/lib/systemd/system/tallykeeper@.timer "$wants/tallykeeper@mybbs.timer"
ln -s /usr/lib/systemd/system/other@.timer "$wants/other@mybbs.timer"
in_target -r tallykeeper
[ ! -e "$target/usr/bin/tallykeeper" ] || fail "dpkg -r left /usr/bin/tallykeeper"
[ -L "$wants/tallykeeper@mybbs.timer" ] || fail "dpkg -r disabled the sysop's timer"
in_target -P tallykeeper
[ ! -L "$wants/tallykeeper@mybbs.timer" ] || fail "dpkg -P left the timer's link: $(ls -l "$wants")"
[ -L "$wants/other@mybbs.timer" ] || fail "dpkg -P removed another package's link"
check_maintainer_scripts_with_systemd "$deb"
echo "$(basename "$deb"): Depends: $depends"
