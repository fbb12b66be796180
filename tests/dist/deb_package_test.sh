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
[ "$(field Version)" = "$(sed -n 's/^project(Tallykeeper VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")" ] ||
  fail "Version: $(field Version)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
for package in zip arj libc6 libstdc++6; do
  printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$package" ||
    fail "Depends lacks $package: $depends"
done
dpkg-deb --info "$deb" >"$work/info.out" || fail "dpkg-deb --info failed"
grep -q 'Description: nightly maintenance' "$work/info.out" || fail "no description: $(cat "$work/info.out")"

# The maintainer scripts that tell a running systemd of the units.
for script in postinst postrm; do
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
-rw-r--r-- root/root ./usr/share/doc/tallykeeper/examples/mybbs.conf
-rw-r--r-- root/root ./usr/share/man/man1/tallykeeper.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/tlkutil.1.gz'
[ "$(cat "$work/files")" = "$expected" ] ||
  fail "the package's files differ:
$(printf '%s\n' "$expected" | diff - "$work/files")"

root="$work/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
check_installed_files "$root/usr" /usr
verify_units "$root/usr" /usr
run_demo_night "$root/usr"
echo "$(basename "$deb"): Depends: $depends"
