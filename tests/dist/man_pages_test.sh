#!/bin/sh
# The man pages render with man's warnings switched on and not one warning,
# and each has the sections a sysop looks for.
#   man_pages_test.sh PAGE...   (roff source or compressed)
set -eu
if ! command -v man >/dev/null 2>&1; then
  echo "FAIL: man (Debian package man-db) is not installed; scripts/install_packages.sh installs it" >&2
  exit 1
fi
status=0
[ $# -gt 0 ] || { echo "usage: man_pages_test.sh PAGE..." >&2; exit 2; }
for page in "$@"; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || {
    echo "FAIL: man -l $page failed: $warnings" >&2
    status=1
    continue
  }
  if [ -n "$warnings" ]; then
    echo "FAIL: $page: $warnings" >&2
    status=1
  fi
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
    printf '%s\n' "$text" | grep -qx "$section" || {
      echo "FAIL: $page has no $section section" >&2
      status=1
    }
  done
done
exit $status
