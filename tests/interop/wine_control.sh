#!/usr/bin/env bash
# The remote display control end to end under Wine: a Linux recorder-sim serves its test
# picture in a network namespace of its own, and in the same namespace vistorel-host.exe
# creates the registered Vistorel.ocx, logs in to control mode through the dialog's own
# controls, clicks into the picture and saves the picture area as a BMP. Checks that
# - the snapshot holds the recorder's picture: its colour bars and grey ramp;
# - the recorder granted the login (control mode) and logged the click where it was made.
# The recorder listens on port 976 of 127.0.0.1 inside the namespace, the port the
# control always connects to. Needs root, iproute2, Wine and Xvfb; says so and skips
# (status 0) otherwise. The Windows build is build/win32-cross unless RL_WIN32_BUILD
# names another folder. Namespace, prefix and processes are removed on exit.
#   bash tests/interop/wine_control.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
started=$SECONDS
say() { echo "wine control: $*"; }
skip() { say "skipped: $*"; exit 0; }

[ "$(id -u)" -eq 0 ] || skip "it needs root (a network namespace, and the recorder's port 976)"
for tool in ip wine wineboot wineserver python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (tools/dev/install-win32-deps.sh)"
done
if [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || skip "xvfb-run is not installed"
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

export WINEDEBUG="-all"
export WINEDLLOVERRIDES="mscoree,mshtml="

build="$root/${RL_WIN32_BUILD:-build/win32-cross}"
recorder="$root/build/default/tools/recorder-sim/recorder-sim"
# The control's tests put the control, its libraries and the host side by side.
beside="$build/tests/control"
if [ ! -x "$recorder" ]; then
  say "building recorder-sim"
  (cd "$root" && cmake --preset default >/dev/null && cmake --build --preset default -j 6 --target recorder-sim >/dev/null)
fi
if [ ! -f "$beside/Vistorel.ocx" ] || [ ! -f "$beside/vistorel-host.exe" ]; then
  say "building the control and its host"
  (cd "$root" && if [ -n "${RL_WIN32_BUILD:-}" ]; then cmake --preset win32-cross -B "$build" >/dev/null; else cmake --preset win32-cross >/dev/null; fi &&
    cmake --build "$build" -j 6 --target control_test >/dev/null)
fi

tag=$(printf '%04x' $((RANDOM)))
netns="rlwc${tag}"
work=$(mktemp -d /tmp/rl-wine-control.XXXXXX)
prefix="$work/prefix"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -d "$prefix" ] && { WINEPREFIX="$prefix" ip netns exec "$netns" wineserver -k 2>/dev/null || true; }
  wait 2>/dev/null || true
  ip netns del "$netns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  say "FAILED: $*"
  for log in "$work"/*.log; do
    [ -f "$log" ] || continue
    echo "--- $(basename "$log") (last lines)"
    tail -n 15 "$log" | tr -d '\r'
  done
  exit 1
}

# Waits until `file` has a line matching `pattern`; fails with `what` after `seconds`.
wait_for_line() {
  local file="$1" pattern="$2" seconds="$3" what="$4"
  local deadline=$((SECONDS + seconds))
  until tr -d '\r' 2>/dev/null <"$file" | grep -aqE "$pattern"; do
    [ $SECONDS -lt $deadline ] || fail "$what (no line matching '$pattern' in $(basename "$file") within $seconds s)"
    sleep 1
  done
}

# The Wine prefix is made once per build and copied: making one takes half a minute.
template="$build/interop-wine-prefix"
if [ ! -f "$template/system.reg" ]; then
  say "making the Wine prefix $template"
  mkdir -p "$template"
  WINEPREFIX="$template" timeout 300 wineboot -i >/dev/null 2>&1 || fail "wineboot -i did not make $template"
  WINEPREFIX="$template" timeout 120 wineserver -w || fail "the Wine server of $template did not end"
fi
cp -a "$template" "$prefix"

# A namespace with only its own loopback: port 976 there is nobody else's.
ip netns add "$netns" 2>/dev/null || skip "cannot create a network namespace here"
ip -n "$netns" link set lo up
in_ns() { ip netns exec "$netns" "$@"; }

in_ns "$recorder" --address 127.0.0.1 --port 976 --size 320x240 --user demo:demo123 </dev/null \
  >"$work/recorder.log" 2>&1 &
pids+=($!)
wait_for_line "$work/recorder.log" '^listening on 127\.0\.0\.1:976' 20 "recorder-sim did not listen"
say "recorder-sim serves 320x240 on 127.0.0.1:976 in its namespace"

# The Wine server of the prefix starts here, in the namespace, with the registration.
(cd "$beside" && WINEPREFIX="$prefix" timeout 120 ip netns exec "$netns" wine regsvr32 /s Vistorel.ocx) \
  >"$work/regsvr32.log" 2>&1 || fail "regsvr32 /s Vistorel.ocx failed"
say "Vistorel.ocx registered in the prefix"

click_x=100 click_y=50
snapshot="$work/snapshot.bmp"
status=0
(cd "$beside" && VISTOREL_PASSWORD=demo123 WINEPREFIX="$prefix" timeout 150 ip netns exec "$netns" \
  wine vistorel-host.exe --type 0 --login demo --click "$click_x,$click_y" --snapshot "Z:${snapshot//\//\\}" \
  127.0.0.1) >"$work/host.log" 2>&1 || status=$?
tr -d '\r' <"$work/host.log" | sed 's/^/  /'
[ "$status" -eq 0 ] || fail "vistorel-host.exe ended with status $status"
[ -f "$snapshot" ] || fail "vistorel-host.exe wrote no snapshot"

# The recorder's side: control mode granted to demo, then the click, not ignored.
wait_for_line "$work/recorder.log" '^control request, web user ID 0$' 10 "no control request reached the recorder"
wait_for_line "$work/recorder.log" '^login demo: answered 0$' 10 "the recorder did not grant control to demo"
wait_for_line "$work/recorder.log" "^input: button down $click_x $click_y\$" 10 "the click's press did not reach the recorder in control"
wait_for_line "$work/recorder.log" "^input: button up $click_x $click_y\$" 10 "the click's release did not reach the recorder in control"
say "the recorder granted control to demo and got the click at $click_x,$click_y"

# The picture: eight bars over the top two thirds, a grey ramp below, and a moving box
# that may cover one sample of each set, so each bar and ramp point needs most of its
# samples right. GDI widens the recorder's 16-bit colours; a channel is high or low.
python3 - "$snapshot" <<'PY' || fail "the snapshot does not show the recorder's picture"
import struct, sys
data = open(sys.argv[1], "rb").read()
offset, = struct.unpack_from("<I", data, 10)
width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
assert (width, height, bits) == (320, 240, 24), (width, height, bits)
stride = (width * 3 + 3) & ~3
def pixel(x, y):
    b, g, r = data[offset + (height - 1 - y) * stride + x * 3: offset + (height - 1 - y) * stride + x * 3 + 3]
    return r, g, b
def level(value):
    return 1 if value >= 0xC0 else 0 if value <= 0x40 else None
bars = [(1, 1, 1), (1, 1, 0), (0, 1, 1), (0, 1, 0), (1, 0, 1), (1, 0, 0), (0, 0, 1), (0, 0, 0)]
failures = []
for i, bar in enumerate(bars):
    x = i * 40 + 20
    hits = sum(tuple(level(c) for c in pixel(x, y)) == bar for y in (10, 80, 150))
    if hits < 2: failures.append(f"bar {i} at x {x}: {[pixel(x, y) for y in (10, 80, 150)]}")
for x in (0, 160, 319):
    want = x * 255 // 319
    hits = sum(all(abs(c - want) <= 12 for c in pixel(x, y)) for y in (170, 235))
    if hits < 1: failures.append(f"ramp at x {x}: {[pixel(x, y) for y in (170, 235)]}, want {want}")
if failures:
    print("\n".join(failures)); sys.exit(1)
print("wine control: the snapshot shows the eight colour bars and the grey ramp")
PY
if [ -n "${RL_KEEP_SNAPSHOT:-}" ]; then cp "$snapshot" "$RL_KEEP_SNAPSHOT"; fi
say "passed in $((SECONDS - started)) s"
