# The Windows side of the interop scripts: Wine on one virtual display, the programs of
# the two builds (made when missing), a Wine prefix per program copied from one template,
# and the Wine servers ended on exit. Sourced after netns.sh, not run.
#
# Every Windows program gets a prefix of its own: Wine's sockets live in the prefix's
# server, which has to run in the program's namespace.

interop_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
# The Windows build; RL_WIN32_BUILD names another folder of the source tree.
win32_build="$interop_root/${RL_WIN32_BUILD:-build/win32-cross}"
linux_build="$interop_root/build/default"
interop_prefixes=()

export WINEDEBUG="-all"
export WINEDLLOVERRIDES="mscoree,mshtml="

# `wine_requirements WHY_ROOT "$@"`: skips without root, iproute2 or Wine; without a
# display, runs the script again under xvfb-run with the same arguments, one display for
# every Wine program of the run (a program started without one while the Wine server
# runs breaks the windows of later ones).
wine_requirements() {
  local why="$1"
  shift
  need_root "$why"
  need_tools ip wine wineboot wineserver
  if [ -z "${DISPLAY:-}" ]; then
    command -v xvfb-run >/dev/null || skip "xvfb-run is not installed"
    exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
  fi
}

# `build_linux FILE... -- TARGET...`: builds the targets of the default preset when one
# of the files is missing.
build_linux() { interop_build "" "$@"; }
# The same for the Windows build.
build_windows() { interop_build win32 "$@"; }
interop_build() {
  local kind="$1" missing=0
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    [ -e "$1" ] || missing=1
    shift
  done
  shift
  [ "$missing" -eq 1 ] || return 0
  local jobs="${RL_BUILD_JOBS:-6}"
  if [ -z "$kind" ]; then
    say "building $* (default preset)"
    (cd "$interop_root" && cmake --preset default >/dev/null &&
      cmake --build --preset default -j "$jobs" --target "$@" >/dev/null) || fail "cannot build $*"
  else
    say "building $* (Windows)"
    (cd "$interop_root" &&
      if [ -n "${RL_WIN32_BUILD:-}" ]; then cmake --preset win32-cross -B "$win32_build" >/dev/null
      else cmake --preset win32-cross >/dev/null; fi &&
      cmake --build "$win32_build" -j "$jobs" --target "$@" >/dev/null) || fail "cannot build $*"
  fi
}

# The prefix template, made once per build: making a prefix takes half a minute,
# copying one a second. Its server has ended before it is copied.
wine_template="$win32_build/interop-wine-prefix"
interop_make_template() {
  [ -f "$wine_template/system.reg" ] && return 0
  say "making the Wine prefix $wine_template"
  mkdir -p "$wine_template"
  WINEPREFIX="$wine_template" timeout 300 wineboot -i >/dev/null 2>&1 || fail "wineboot -i did not make $wine_template"
  WINEPREFIX="$wine_template" timeout 120 wineserver -w || fail "the Wine server of $wine_template did not end"
}

# `wine_prefix NAME`: the path of the prefix NAME in the work folder (made by new_prefix).
wine_prefix() { echo "$interop_work/prefix-$1"; }
# `new_prefix NAME`: a fresh copy of the template; its server is ended on exit.
new_prefix() {
  interop_make_template
  cp -a "$wine_template" "$(wine_prefix "$1")"
  interop_prefixes+=("$(wine_prefix "$1")")
}
interop_end_wine_servers() {
  local prefix
  for prefix in "${interop_prefixes[@]}"; do WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; done
}
on_exit interop_end_wine_servers

# `with_roots BUNDLE COMMAND...`: runs the command in a mount namespace of its own in
# which BUNDLE (PEM certificates) lies over the system's CA bundle. Wine's chain engine
# reads its trusted roots from that file at each start; certificates added to a prefix's
# own root store are not used by it.
system_ca_bundle=/etc/ssl/certs/ca-certificates.crt
with_roots() {
  local bundle="$1"
  shift
  unshare -m --propagation private sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' \
    "$bundle" "$system_ca_bundle" "$@"
}
