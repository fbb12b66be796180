#!/bin/sh
# `cmake --install` of the build into a temporary prefix: exactly the
# expected files, a service that starts the installed program, units that
# systemd-analyze accepts and whose restrictions leave the night its work,
# the installed programs running the demo night, and the uninstall target.
#   install_tree_test.sh BUILD_DIR
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tk-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$here/installed_night.sh"

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1 ||
  fail "cmake --install: $(cat "$work/install.out")"
check_installed_files "$prefix" "$prefix"
verify_units "$prefix" "$prefix"
check_units_under_restrictions "$prefix" "$build"
run_demo_night "$prefix"
echo "installed under $prefix: $(files_under "$prefix" | tr '\n' ' ')"

# The uninstall target takes back exactly what the install put there, and
# the directories of Tallykeeper's own.
cmake --build "$build" --target uninstall >"$work/uninstall.out" 2>&1 ||
  fail "the uninstall target: $(cat "$work/uninstall.out")"
[ -z "$(files_under "$prefix")" ] || fail "left after uninstall: $(files_under "$prefix")"
for directory in libexec/tallykeeper share/doc/tallykeeper; do
  [ ! -e "$prefix/$directory" ] || fail "uninstall left $prefix/$directory"
done
[ -d "$prefix/share/man/man1" ] || fail "uninstall removed the shared directory share/man/man1"

# A staged install (DESTDIR, as cpack makes one) is taken back where it was
# staged, never from the system that its list names (here $work/live, whose
# program stands for the running system's).
live="$work/live"
mkdir -p "$live/bin" && echo 'the running system' >"$live/bin/tallykeeper"
DESTDIR="$work/stage" cmake --install "$build" --prefix "$live" >"$work/install.out" 2>&1 ||
  fail "cmake --install with DESTDIR: $(cat "$work/install.out")"
[ -x "$work/stage$live/bin/tallykeeper" ] || fail "no staged $work/stage$live/bin/tallykeeper"
grep -qx "$live/bin/tallykeeper" "$build/install_manifest.txt" || fail "the manifest names no $live/bin/tallykeeper"
cmake --build "$build" --target uninstall >"$work/uninstall.out" 2>&1 ||
  fail "the uninstall target after a staged install: $(cat "$work/uninstall.out")"
[ -z "$(files_under "$work/stage")" ] || fail "left after uninstall: $(files_under "$work/stage")"
[ "$(cat "$live/bin/tallykeeper")" = 'the running system' ] || fail "the uninstall removed $live/bin/tallykeeper"
