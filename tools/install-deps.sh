#!/bin/sh
# Installs with apt-get whatever the build and the tests need and is missing.
set -e
pkgs="make cmake python3 openssl curl ca-certificates xvfb xauth xdotool imagemagick locales \
wine wine64 libwine-dev fonts-wine \
g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-tools \
libsoap-lite-perl xdotool imagemagick iproute2 wixl msitools osslsigncode rsync wine32:i386"
missing=""
for p in $pkgs; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# wine32 (the 32-bit loader, for the x86 build's tests) comes from the i386 architecture.
case "$missing" in
*wine32:i386*)
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386 ;;
esac
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends $missing
