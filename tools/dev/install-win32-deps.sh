#!/usr/bin/env bash
# Installs the Windows cross toolchain (mingw-w64 for i686), widl with Wine's IDL files
# for the control's type library, the header-only libraries the tools use (the cross
# build copies their headers from the build machine), and Wine with a virtual display
# for the Windows tests. The openssl command serves the TLS peer test.
# Wine's 32-bit half needs the i386 architecture, and adding it upgrades some amd64
# packages to matching versions: that belongs here, never done by hand, so that a fresh
# machine gets the same set.
set -euo pipefail

packages=(
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-tools binutils-mingw-w64-i686
  libcli11-dev nlohmann-json3-dev
  wine wine32:i386 libwine-dev:i386 xvfb xauth googletest
  openssl  # the certificates of tests/interop/wine_tls.sh
  procps  # pkill, for the interop scripts' clean-up
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  rm -f /tmp/.rl-apt-updated
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
