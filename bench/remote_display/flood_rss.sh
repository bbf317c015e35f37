#!/usr/bin/env bash
# Peak memory of the two viewers under a hostile recorder: recorder-sim --flood sends
# empty frame updates, the same with the secure-zone bit, or status messages back to
# back, as fast as the viewer takes them. Each host runs SECONDS (default 5) against
# each flood: vistorel-cli writing to a file, vistorel-cli writing to a pipe that nobody
# reads (its output blocks), and vistorel-viewer offscreen. The figure is the process's
# peak resident size (VmHWM), printed beside the bound it must stay under, and beside
# the same host's peak against an ordinary recorder (20 frames a second).
# usage: bench/remote_display/flood_rss.sh [build directory] [seconds]
set -euo pipefail
build=${1:-build/default}
seconds=${2:-5}
sim="$build/tools/recorder-sim/recorder-sim"
cli="$build/tools/vistorel-cli/vistorel-cli"
viewer="$build/tools/vistorel-viewer/vistorel-viewer"
[ -x "$sim" ] && [ -x "$cli" ] || { echo "flood_rss: recorder-sim and vistorel-cli must be built in $build"; exit 1; }
# What a bounded viewer may use, whatever the recorder sends: a few times its idle size.
cli_bound_kb=$((32 * 1024))
viewer_bound_kb=$((128 * 1024))

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts recorder-sim with ARGS on a free port; sets `port` and `sim_pid`.
start_sim() {
  : >"$work/sim.log"
  "$sim" --port 0 "$@" </dev/null >"$work/sim.log" 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.log")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "recorder-sim did not start:"; cat "$work/sim.log"; exit 1; }
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Runs HOST (cli-file, cli-blocked or viewer) for `seconds` against the recorder on
# `port`, then prints its peak resident size in kB.
peak_of() {
  local host=$1 pid
  case $host in
    cli-file) "$cli" --stay --port "$port" 127.0.0.1 </dev/null >"$work/cli.out" 2>/dev/null & pid=$! ;;
    cli-blocked)
      rm -f "$work/fifo"
      mkfifo "$work/fifo"
      # The reader holds the pipe open and never reads: once the pipe is full, every
      # write of the viewer blocks.
      sleep $((seconds + 30)) <"$work/fifo" &
      pids+=("$!")
      "$cli" --stay --port "$port" 127.0.0.1 </dev/null >"$work/fifo" 2>/dev/null & pid=$!
      ;;
    viewer) QT_QPA_PLATFORM=offscreen "$viewer" --port "$port" 127.0.0.1 >/dev/null 2>&1 & pid=$! ;;
  esac
  pids+=("$pid")
  sleep "$seconds"
  local peak
  peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  stop "$pid"
  echo "${peak:-0}"
}

over=0
hosts=(cli-file cli-blocked)
[ -x "$viewer" ] && hosts+=(viewer)
printf '%-20s %-12s %12s %12s %12s  %s\n' "recorder" "host" "peak (MB)" "idle (MB)" "bound (MB)" ""
for host in "${hosts[@]}"; do
  bound=$cli_bound_kb
  [ "$host" = viewer ] && bound=$viewer_bound_kb
  start_sim --fps 20
  idle=$(peak_of "$host")
  stop "$sim_pid"
  for flood in frames secure-zone-frames statuses; do
    start_sim --flood "$flood"
    peak=$(peak_of "$host")
    sent=$(sed -n 's/.*ended after \([0-9]*\) messages/\1/p' "$work/sim.log" | tail -1)
    stop "$sim_pid"
    verdict=ok
    [ "$peak" -le "$bound" ] || { verdict=OVER; over=1; }
    awk -v f="$flood" -v h="$host" -v p="$peak" -v i="$idle" -v b="$bound" -v v="$verdict" -v s="${sent:-?}" \
      'BEGIN { printf "%-20s %-12s %12.1f %12.1f %12.1f  %s (%s messages sent)\n", f, h, p / 1024, i / 1024, b / 1024, v, s }'
  done
done
exit $over
