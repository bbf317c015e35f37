#!/usr/bin/env bash
# Discovery on a simulated network: three peer-sim recorders and one PC running
# quorell-list, each in a network namespace of its own on one bridge. Needs root and
# iproute2; says so and skips otherwise. Everything is removed again on exit.
set -euo pipefail
bin="$1"
sim="$(pwd)/$bin/peer-sim/peer-sim"
list="$(pwd)/$bin/quorell-list/quorell-list"
[ -x "$sim" ] && [ -x "$list" ] || { echo "discovery demo: tools not built"; exit 0; }

echo
echo "== Discovery: three simulated recorders and quorell-list in network namespaces"
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "discovery demo skipped: it needs root and iproute2 to create network namespaces"
  exit 0
fi

tag=$(printf '%04x' $((RANDOM)))
bridge="rld${tag}br"
subnet="10.213.$((200 + RANDOM % 50))"   # exists only inside the namespaces made here
hosts=(pc rec1 rec2 rec3)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for i in "${!hosts[@]}"; do ip netns del "rld${tag}h$i" 2>/dev/null || true; done
  ip link del "$bridge" 2>/dev/null || true
}
trap cleanup EXIT

if ! ip link add "$bridge" type bridge 2>/dev/null; then
  echo "discovery demo skipped: cannot create a bridge here"
  exit 0
fi
ip link set "$bridge" up
for i in "${!hosts[@]}"; do
  ns="rld${tag}h$i"
  ip netns add "$ns"
  ip link add "rld${tag}v$i" type veth peer name "rld${tag}p$i"
  ip link set "rld${tag}p$i" netns "$ns"
  ip link set "rld${tag}v$i" master "$bridge" up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "$subnet.$((i + 1))/24" broadcast "$subnet.255" dev "rld${tag}p$i"   # namespace only
  ip -n "$ns" link set "rld${tag}p$i" up
done

families=(ul zy nx5)
for i in 1 2 3; do
  ip netns exec "rld${tag}h$i" "$sim" --kind "${families[$((i - 1))]}" --name "Recorder $i" \
    --serial $((1000 + i)) --firmware "V$i.0" --flag $i --device-type 1 \
    --address "$subnet.$((i + 1))" --duration 120 >/dev/null 2>&1 &
  pids+=($!)
done
echo "started ${#families[@]} recorders: ${families[*]}"
# Without --wait the list is taken once discovery has settled (60 s at most); the
# recorders run for longer than that.
ip netns exec "rld${tag}h0" "$list" --address "$subnet.1" || echo "quorell-list found no recorder"
