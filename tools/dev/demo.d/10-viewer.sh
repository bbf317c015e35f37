#!/usr/bin/env bash
# The desktop viewer on loopback: recorder-sim serves a moving picture and
# vistorel-viewer shows it. With a screen, the window opens and stays until you close it;
# without one (or with VISTOREL_DEMO_OFFSCREEN=1) the same session runs offscreen, logs
# in with the demo account, clicks into the picture, and writes a screenshot and a
# printed PDF.
set -euo pipefail
source "$(dirname "$0")/../recorder-sim.bash"
bin="$1"
sim="$bin/recorder-sim/recorder-sim"
viewer="$bin/vistorel-viewer/vistorel-viewer"
[ -x "$sim" ] && [ -x "$viewer" ] || { echo "viewer demo: recorder-sim or vistorel-viewer not built"; exit 0; }
out="$(pwd)/out/demo"
mkdir -p "$out"
user=demo
password=demo123

echo "== Remote display: recorder-sim and vistorel-viewer on loopback"
log="$out/viewer-recorder-sim.log"
start_recorder_sim "$sim" "$log" --size 640x480 --fps 10 --user "$user:$password"
echo "demo account: user name '$user', password '$password' (type them, then press Take Control)"

if [ -z "${VISTOREL_DEMO_OFFSCREEN:-}" ] && [ -z "${CI:-}" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  echo "vistorel-viewer: close its window (or press Ctrl+Q) to end the demo"
  "$viewer" --zy --type 0 --port "$port" 127.0.0.1
else
  shot="$out/viewer-screenshot.png"
  pdf="$out/viewer-print.pdf"
  rm -f "$shot" "$pdf"
  echo "no screen here: running the viewer offscreen"
  errors="$out/viewer-stderr.log"
  # Qt's notes about the offscreen platform go to a log; shown only when the run fails.
  VISTOREL_PASSWORD="$password" QT_QPA_PLATFORM=offscreen "$viewer" --zy --type 0 --port "$port" \
    --login "$user" --snapshot "$shot" --print-pdf "$pdf" --timeout-ms 20000 127.0.0.1 2>"$errors" ||
    { echo "vistorel-viewer failed:"; cat "$errors"; exit 1; }
  [ -s "$shot" ] && [ -s "$pdf" ] || { echo "viewer demo: the screenshot or the PDF is missing"; exit 1; }
  grep -q "login $user: answered 0" "$log" && grep -q "input: button down" "$log" ||
    { echo "viewer demo: the recorder saw no login or no click:"; cat "$log"; exit 1; }
  echo "screenshot: $shot"
  echo "printed PDF: $pdf"
fi
echo "recorder-sim saw:"
sed -n '2,$p' "$log" | sed 's/^/  /' | head -12
