#!/usr/bin/env bash
# Runs one Windows program of the cross build under Wine: the emulator that ctest and
# test discovery call. Each call is bounded, so a program that hangs under Wine ends
# as a failed test instead of stopping the run. The prefix and the display come from
# run-win32-tests.sh; by hand: WINEPREFIX=... xvfb-run -a ctest --preset win32-cross.
set -uo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/build/win32-cross/wine-prefix}"
export WINEDEBUG="${WINEDEBUG:--all,err+winediag}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec timeout --kill-after=10 "${RL_WINE_TIMEOUT:-900}" wine "$@"
