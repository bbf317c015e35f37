# Network namespaces for the interop scripts and the discovery demo: one namespace with
# only its loopback, or several on one bridge, the processes started in them, bounded
# waits on their output, and the removal of all of it on exit. Sourced, not run.
#
# Before sourcing, set `interop_name` (every line said starts with it). Sourcing installs
# the exit trap; a script adds its own clean-up steps with `on_exit FUNCTION`, run first
# (in the order added), before the processes are ended and the namespaces removed.

interop_tag=$(printf '%04x' $((RANDOM)))  # keeps parallel runs' names apart
interop_work=""        # the script's temporary folder, see make_work_dir
interop_pids=()        # background processes, ended on exit
interop_namespaces=()  # removed on exit
interop_links=()       # bridges, removed on exit (their veth ends go with the namespaces)
interop_exit_steps=()

say() { echo "$interop_name: $*"; }
skip() { say "skipped: $*"; exit 0; }

# Says what failed, then the last lines of every log in the work folder, and exits 1.
fail() {
  say "FAILED: $*"
  local log
  for log in "${interop_work:-/nonexistent}"/*.log; do
    [ -f "$log" ] || continue
    echo "--- $(basename "$log") (last lines)"
    tail -n 15 "$log" | tr -d '\r'
  done
  exit 1
}

on_exit() { interop_exit_steps+=("$1"); }

interop_clean_up() {
  local step pid name
  for step in "${interop_exit_steps[@]}"; do "$step" || true; done
  # A tracked process may be a subshell (a function run in the background) whose program
  # is its child: end the children first, or they outlive the script.
  for pid in "${interop_pids[@]}"; do
    pkill -TERM -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  for name in "${interop_namespaces[@]}"; do ip netns del "$name" 2>/dev/null || true; done
  for name in "${interop_links[@]}"; do ip link del "$name" 2>/dev/null || true; done
  if [ -n "$interop_work" ]; then rm -rf "$interop_work"; fi
}
trap interop_clean_up EXIT

need_root() { [ "$(id -u)" -eq 0 ] || skip "it needs root ($1)"; }
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (tools/dev/install-win32-deps.sh)"
  done
}

# The script's temporary folder, removed on exit: `make_work_dir STEM` sets interop_work.
make_work_dir() { interop_work=$(mktemp -d -t "rl-$1.XXXXXX"); }

# `netns_alone NAME`: a namespace with only its own loopback, up; its name is in
# $netns afterwards. Skips the script where namespaces cannot be made.
netns_alone() {
  netns="rl${1}${interop_tag}"
  ip netns add "$netns" 2>/dev/null || skip "cannot create a network namespace here"
  interop_namespaces+=("$netns")
  ip -n "$netns" link set lo up
}

# `netns_bridge STEM SUBNET COUNT`: a bridge and COUNT namespaces on it, the i-th
# (from 0) with the address SUBNET.(i+1)/24. `netns_host I` names the i-th namespace.
# The subnet exists only inside these namespaces. Skips the script where no bridge can
# be made.
netns_bridge() {
  local stem="rl${1}${interop_tag}" subnet="$2" count="$3" i
  interop_bridge_stem="$stem"
  ip link add "${stem}br" type bridge 2>/dev/null || skip "cannot create a bridge here"
  interop_links+=("${stem}br")
  ip link set "${stem}br" up
  for ((i = 0; i < count; ++i)); do
    ip netns add "${stem}h$i"
    interop_namespaces+=("${stem}h$i")
    ip link add "${stem}v$i" type veth peer name "${stem}p$i"
    ip link set "${stem}p$i" netns "${stem}h$i"
    ip link set "${stem}v$i" master "${stem}br" up
    ip -n "${stem}h$i" link set lo up
    ip -n "${stem}h$i" addr add "$subnet.$((i + 1))/24" broadcast "$subnet.255" dev "${stem}p$i"
    ip -n "${stem}h$i" link set "${stem}p$i" up
  done
}
netns_host() { echo "${interop_bridge_stem}h$1"; }

# `track_pid PID`: a background process to end on exit.
track_pid() { interop_pids+=("$1"); }

# `wait_for_line FILE PATTERN SECONDS WHAT`: waits until FILE has a line matching the
# extended PATTERN (carriage returns ignored); fails with WHAT after SECONDS.
wait_for_line() {
  local file="$1" pattern="$2" seconds="$3" what="$4"
  local deadline=$((SECONDS + seconds))
  until tr -d '\r' 2>/dev/null <"$file" | grep -aqE -- "$pattern"; do
    [ $SECONDS -lt $deadline ] || fail "$what (no line matching '$pattern' in $(basename "$file") within $seconds s)"
    sleep 1
  done
}

# `wait_for_exit PID SECONDS WHAT`: waits until the process has ended and fails when it
# took longer than SECONDS or ended with a status other than 0.
wait_for_exit() {
  local pid="$1" seconds="$2" what="$3" status=0
  local deadline=$((SECONDS + seconds))
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "$what did not end within $seconds s"
    sleep 1
  done
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$what ended with status $status"
}
