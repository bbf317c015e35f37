#!/usr/bin/env bash
# vistorel-viewer's scripted runs against recorder-sim, as a user runs them: every step
# that fails says so in one line on standard error and exits non-zero; a connect that
# fails ends the run at once; no display is a sentence, not an abort; HOST:PORT reaches
# the port. recorder-sim names the viewer flags for its screen size.
set -euo pipefail
sim=$1
viewer=$2
cli=$3
work=$(mktemp -d)
simpid=
cleanup() {
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; for f in "$work"/*.out "$work"/*.err "$work/sim.log"; do
         [ -f "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; }; done; exit 1; }

# Every process has a time limit of its own, so nothing outlives a killed test run.
timeout 200 "$sim" --port 0 --size 640x480 --fps 10 --user demo:demo123 </dev/null >"$work/sim.log" 2>&1 &
simpid=$!
port=
for _ in $(seq 200); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$work/sim.log")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || fail "the recorder did not start"
grep -qxF "viewer flags for 640x480: --zy --type 0 --port $port" "$work/sim.log" ||
  fail "recorder-sim did not name the viewer flags for its size"

# run NAME EXPECTED-STATUS STDERR-LINE [ENV=VALUE...] -- ARGS...: runs the viewer
# offscreen and checks its exit status and that standard error is exactly that one line.
run() {
  local name=$1 expected=$2 line=$3 status=0
  shift 3
  local environment=()
  while [ "$1" != "--" ]; do environment+=("$1"); shift; done
  shift
  env QT_QPA_PLATFORM=offscreen "${environment[@]}" timeout 60 "$viewer" "$@" \
    >"$work/$name.out" 2>"$work/$name.err" || status=$?
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, not $expected"
  [ "$(cat "$work/$name.err")" = "$line" ] || fail "$name: standard error is not the line '$line'"
}

flags=(--zy --type 0 --port "$port")
run print-pdf 1 "vistorel-viewer: could not print to /nonexistent/dir/x.pdf" -- \
  "${flags[@]}" --print-pdf /nonexistent/dir/x.pdf 127.0.0.1
run snapshot 1 "vistorel-viewer: could not write /nonexistent/x.png" -- \
  "${flags[@]}" --snapshot /nonexistent/x.png 127.0.0.1
run wrong-password 1 \
  "vistorel-viewer: the recorder refused control to demo: Status: View Mode (Invalid user name or password)" \
  VISTOREL_PASSWORD=wrong -- "${flags[@]}" --login demo --snapshot "$work/refused.png" 127.0.0.1
grep -q "login demo: answered" "$work/sim.log" || fail "the recorder saw no login"

# A missing password is a usage error, before anything connects.
status=0
env -u VISTOREL_PASSWORD QT_QPA_PLATFORM=offscreen timeout 60 "$viewer" "${flags[@]}" --login demo \
  --snapshot "$work/x.png" 127.0.0.1 >/dev/null 2>"$work/no-password.err" || status=$?
[ "$status" -eq 64 ] || fail "--login without VISTOREL_PASSWORD exited with $status, not 64"
grep -qF "VISTOREL_PASSWORD" "$work/no-password.err" || fail "the usage error does not name VISTOREL_PASSWORD"

# HOST:PORT is the port, for the viewer and the terminal host alike.
run host-port 0 "" -- --zy --type 0 --snapshot "$work/host-port.png" "127.0.0.1:$port"
[ -s "$work/host-port.png" ] || fail "HOST:PORT: no snapshot written"
timeout 60 "$cli" --zy --type 0 --snapshot "$work/cli.png" "127.0.0.1:$port" >"$work/cli.out" 2>&1 ||
  fail "vistorel-cli with HOST:PORT exited with $?"
[ -s "$work/cli.png" ] || fail "vistorel-cli HOST:PORT: no snapshot written"

# No display: a sentence and status 1, not Qt's abort.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 "$viewer" "${flags[@]}" 127.0.0.1 \
  >/dev/null 2>"$work/no-display.err" || status=$?
[ "$status" -eq 1 ] || fail "without a display the viewer exited with $status, not 1"
[ "$(cat "$work/no-display.err")" = \
  "vistorel-viewer: no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen for a scripted run" ] ||
  fail "without a display the viewer did not say so"

# A refused connect ends the run as soon as it is known: with ten minutes to wait, the
# run is still over within the minute that `timeout` gives it, and says why.
kill "$simpid"; wait "$simpid" 2>/dev/null || true; simpid=
run refused 2 "vistorel-viewer: 127.0.0.1:$port: connection refused" -- \
  "${flags[@]}" --timeout-ms 600000 --snapshot "$work/never.png" 127.0.0.1
echo "viewer tools: ok"
