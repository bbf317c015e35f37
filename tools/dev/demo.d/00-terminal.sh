#!/usr/bin/env bash
# Remote display on loopback: recorder-sim serves a moving picture, vistorel-cli watches
# it, takes control with the demo account, clicks, types, saves a snapshot and lets go.
set -euo pipefail
source "$(dirname "$0")/../recorder-sim.bash"
bin="$1"
sim="$bin/recorder-sim/recorder-sim"
cli="$bin/vistorel-cli/vistorel-cli"
[ -x "$sim" ] && [ -x "$cli" ] || { echo "remote display demo: tools not built"; exit 0; }
out="$(pwd)/out/demo"
mkdir -p "$out"

echo "== Remote display: recorder-sim and vistorel-cli on loopback (account demo / demo123)"
log="$out/recorder-sim.log"
start_recorder_sim "$sim" "$log" --size 640x480 --fps 10 --user demo:demo123

{
  sleep 1.5; echo "control demo demo123"
  sleep 1.0; echo "click 100 80"
  sleep 0.3; echo "key 65"
  sleep 0.3; echo "snapshot $out/terminal-snapshot.png"
  sleep 0.5; echo "control"
  sleep 0.8; echo "quit"
} | "$cli" --zy --type 0 --port "$port" 127.0.0.1 | awk '
  /^frame:/ { frames++; if (frames <= 3 || frames % 10 == 0) print; next }
  { print }
  END { print "(" frames " frame updates in all)" }'

echo "snapshot written to $out/terminal-snapshot.png"
echo "recorder-sim saw:"
sed -n '2,$p' "$log" | sed 's/^/  /' | head -20
