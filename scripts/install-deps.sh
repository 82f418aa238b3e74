#!/bin/sh
# Installs the Debian packages needed to build, test and run omvi; does nothing when all are present.
set -e
PACKAGES="build-essential cmake pkg-config clang libclang-rt-14-dev
libopenscenegraph-dev openscenegraph libwxgtk3.2-dev libproj-dev proj-data proj-bin libxml2-dev
libgtest-dev googletest libjpeg-dev
libx11-dev xvfb xauth xdotool x11-apps imagemagick libgl1-mesa-dri libglu1-mesa-dev
fonts-liberation curl python3 nginx-light
g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev dpkg-dev tcl8.6 sqlite3"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
