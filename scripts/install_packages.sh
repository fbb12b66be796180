#!/bin/sh
# Installs the Debian packages that building, the demo and the tests use,
# when any of them is missing. Needs root (or sudo) only when something is
# missing; prints what it would install otherwise.
set -eu

packages="cmake ninja-build g++ libgtest-dev faketime zip unzip arj tmux strace crashmail time man-db nlohmann-json3-dev lintian"

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

echo "Installing the Debian packages that are missing:$missing"
if [ "$(id -u)" -eq 0 ]; then
  run=""
elif command -v sudo >/dev/null 2>&1; then
  run="sudo"
else
  echo "error: missing packages:$missing; run this script as root to install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$run apt-get update -qq || true
# shellcheck disable=SC2086
$run apt-get install -y -qq --no-install-recommends $missing
