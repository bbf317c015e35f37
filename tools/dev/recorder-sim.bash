# Sourced by the demo steps: start_recorder_sim SIM LOG ARGS... starts recorder-sim on a
# free loopback port with its output in LOG, stops it when the demo step exits, and sets
# `port` to the port it listens on.
start_recorder_sim() {
  local sim="$1" log="$2"
  shift 2
  : >"$log"
  "$sim" --port 0 "$@" </dev/null >"$log" 2>&1 &
  sim_pid=$!
  trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
  port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "recorder-sim did not start:"; cat "$log"; exit 1; }
  echo "recorder-sim: $(head -1 "$log")"
}
