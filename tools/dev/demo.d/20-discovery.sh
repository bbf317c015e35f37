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
interop_name="discovery demo"
source "$(dirname "$0")/../../../tests/interop/lib/netns.sh"
need_root "to create network namespaces"
command -v ip >/dev/null || skip "it needs iproute2 to create network namespaces"

hosts=(pc rec1 rec2 rec3)
subnet="10.213.$((200 + RANDOM % 50))"   # exists only inside the namespaces made here
netns_bridge d "$subnet" "${#hosts[@]}"

families=(ul zy nx5)
for i in 1 2 3; do
  ip netns exec "$(netns_host "$i")" "$sim" --kind "${families[$((i - 1))]}" --name "Recorder $i" \
    --serial $((1000 + i)) --firmware "V$i.0" --flag $i --device-type 1 \
    --address "$subnet.$((i + 1))" --duration 120 >/dev/null 2>&1 &
  track_pid $!
done
echo "started ${#families[@]} recorders: ${families[*]}"
# Without --wait the list is taken once discovery has settled (60 s at most); the
# recorders run for longer than that.
ip netns exec "$(netns_host 0)" "$list" --address "$subnet.1" || echo "quorell-list found no recorder"
