#!/usr/bin/env bash
# Builds the Windows cross preset and runs its tests under Wine: installs what is
# missing, configures and builds build/win32-cross, makes the Wine prefix once, and runs
# ctest through tools/dev/wine-exec.sh, then the interop stage (tests/interop/). Arguments
# go to ctest and leave the interop stage out, e.g.
#   bash tools/dev/run-win32-tests.sh -R '^Thread' --repeat until-fail:5
# Every Wine process of one run shares one virtual display: a Wine program started
# without a display while the Wine server runs breaks the windows of later ones.
set -euo pipefail
script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$script")/../.."
build=build/win32-cross
export WINEPREFIX="$PWD/$build/wine-prefix"
export WINEDEBUG="-all,err+winediag"
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ "${1:-}" != "--on-display" ]; then
  bash tools/dev/install-win32-deps.sh
  cmake --preset win32-cross
  cmake --build --preset win32-cross -j "${RL_BUILD_JOBS:-6}"
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$script" --on-display "$@"
fi
shift

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Making the Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i
  wineserver -w
fi

# One server for the whole run: a server that ends while nothing runs can be caught by
# the next program as it connects ("wine client error: recvmsg"), failing that test.
wineserver -p 2>/dev/null || true  # already running is fine
# Wine's own services start with the first program and live as long as the server. Started
# here, they hold no pipe of ctest's; started by a test, they would keep its output open
# and ctest waiting for its end.
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
status=0
ctest --preset win32-cross "$@" || status=$?
# Then the Windows programs and Linux recorders find each other in network namespaces
# (as root; it skips otherwise). A run narrowed by ctest arguments leaves it out.
if [ $# -eq 0 ]; then
  bash tests/interop/wine_discovery.sh || status=$?
  # And the control end to end: a Windows container shows a Linux recorder and takes control.
  bash tests/interop/wine_control.sh || status=$?
  # Then the Windows TLS client against the Linux recorder's TLS end, trusted and not.
  bash tests/interop/wine_tls.sh || status=$?
else
  echo "wine interop: left out of a narrowed run; bash tests/interop/wine_discovery.sh, wine_control.sh and wine_tls.sh run it"
fi
# Leaves no Wine process behind the display that is about to go.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
exit $status
