#!/usr/bin/env bash
# A short remote display demonstration on loopback: recorder-sim serves its picture,
# vistorel-cli connects, watches frames, logs in, clicks, releases and takes a snapshot.
# Usage: demo.sh [DIRECTORY-WITH-THE-TOOLS]   (default build/default/tools)
set -euo pipefail
bin=${1:-build/default/tools}
sim=$bin/recorder-sim/recorder-sim
cli=$bin/vistorel-cli/vistorel-cli
out=$(mktemp -d)
"$sim" --port 0 --size 640x480 --fps 5 --user demo:demo </dev/null >"$out/recorder.log" 2>&1 &
simpid=$!
trap 'kill $simpid 2>/dev/null || true; wait $simpid 2>/dev/null || true' EXIT
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$out/recorder.log")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "recorder-sim did not start"; cat "$out/recorder.log"; exit 1; }
echo "== recorder-sim listens on 127.0.0.1:$port; vistorel-cli --port $port --type 0 --zy 127.0.0.1"
{
  sleep 1; echo "control demo wrong"
  sleep 1; echo "control demo demo"
  sleep 1; echo "click 120 80"; echo "key 65"
  sleep 1; echo "control"
  sleep 1; echo "snapshot $out/screen.png"; echo "quit"
} | "$cli" --port "$port" --type 0 --zy 127.0.0.1 | awk '/^frame/ { if (++frames > 3) next } { print }'
echo "== what the recorder saw"
cat "$out/recorder.log"
echo "== snapshot written to $out/screen.png"
