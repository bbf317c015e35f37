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
started=$SECONDS
interop_name="wine control"
source "$(dirname "$0")/lib/netns.sh"
source "$(dirname "$0")/lib/wine_env.sh"
wine_requirements "a network namespace, and the recorder's port 976" "$@"
need_tools python3

recorder="$linux_build/tools/recorder-sim/recorder-sim"
# The control's tests put the control, its libraries and the host side by side.
beside="$win32_build/tests/control"
build_linux "$recorder" -- recorder-sim
build_windows "$beside/Vistorel.ocx" "$beside/vistorel-host.exe" -- control_test

make_work_dir wine-control
new_prefix host
prefix=$(wine_prefix host)

# A namespace with only its own loopback: port 976 there is nobody else's.
netns_alone wc
in_ns() { ip netns exec "$netns" "$@"; }

ip netns exec "$netns" "$recorder" --address 127.0.0.1 --port 976 --size 320x240 --user demo:demo123 </dev/null \
  >"$interop_work/recorder.log" 2>&1 &
track_pid $!
wait_for_line "$interop_work/recorder.log" '^listening on 127\.0\.0\.1:976' 20 "recorder-sim did not listen"
say "recorder-sim serves 320x240 on 127.0.0.1:976 in its namespace"

# The Wine server of the prefix starts here, in the namespace, with the registration.
(cd "$beside" && WINEPREFIX="$prefix" timeout 120 ip netns exec "$netns" wine regsvr32 /s Vistorel.ocx) \
  >"$interop_work/regsvr32.log" 2>&1 || fail "regsvr32 /s Vistorel.ocx failed"
say "Vistorel.ocx registered in the prefix"

click_x=100 click_y=50
snapshot="$interop_work/snapshot.bmp"
status=0
(cd "$beside" && VISTOREL_PASSWORD=demo123 WINEPREFIX="$prefix" timeout 150 ip netns exec "$netns" \
  wine vistorel-host.exe --type 0 --login demo --click "$click_x,$click_y" --snapshot "Z:${snapshot//\//\\}" \
  127.0.0.1) >"$interop_work/host.log" 2>&1 || status=$?
tr -d '\r' <"$interop_work/host.log" | sed 's/^/  /'
[ "$status" -eq 0 ] || fail "vistorel-host.exe ended with status $status"
[ -f "$snapshot" ] || fail "vistorel-host.exe wrote no snapshot"

# The recorder's side: control mode granted to demo, then the click, not ignored.
wait_for_line "$interop_work/recorder.log" '^control request, web user ID 0$' 10 "no control request reached the recorder"
wait_for_line "$interop_work/recorder.log" '^login demo: answered 0$' 10 "the recorder did not grant control to demo"
wait_for_line "$interop_work/recorder.log" "^input: button down $click_x $click_y\$" 10 "the click's press did not reach the recorder in control"
wait_for_line "$interop_work/recorder.log" "^input: button up $click_x $click_y\$" 10 "the click's release did not reach the recorder in control"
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
