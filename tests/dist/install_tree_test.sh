#!/bin/sh
# `cmake --install` of the build into a temporary prefix: exactly the
# expected files, a service that starts the installed program, units that
# systemd-analyze accepts, and the installed programs running the demo night.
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
run_demo_night "$prefix"
echo "installed under $prefix: $(files_under "$prefix" | tr '\n' ' ')"
