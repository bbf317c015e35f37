#!/usr/bin/env bash
# Discovery between the Linux and the Windows builds. On one bridge, each in a network
# namespace of its own: three Linux peer-sim recorders, and under Wine peer-sim.exe,
# quorell-list.exe (linked with Quorell.dll) and quorell-host.exe (loading Quorell.dll
# at run time), with a Linux quorell-list beside them. Checks that
# - both Windows hosts list the Linux recorders and the Windows one with every field
#   (name, address, serial, firmware, flag);
# - the Linux quorell-list lists the Windows recorder among them;
# - a name with a non-ASCII letter reaches a Windows host in the ANSI code page: "Büro"
#   is the cp1252 byte 0xFC there (Wine's default code page), UTF-8 on Linux.
# Needs root, iproute2, Wine and Xvfb; says so and skips (status 0) otherwise. Builds
# the programs that are missing. Every Windows program gets a Wine prefix of its own:
# Wine's sockets live in the prefix's server, which has to run in the program's
# namespace. Namespaces, bridge, prefixes and processes are all removed on exit.
#   bash tests/interop/wine_discovery.sh
set -euo pipefail
started=$SECONDS
interop_name="wine interop"
source "$(dirname "$0")/lib/netns.sh"
source "$(dirname "$0")/lib/wine_env.sh"
wine_requirements "to create network namespaces" "$@"
need_tools iconv
# Wine takes the Windows locale, and with it the ANSI code page, from the language
# setting: without a language of its own that is English, code page 1252.
export LANG=C.UTF-8
unset LC_ALL LC_CTYPE LANGUAGE

linux_sim="$linux_build/tools/peer-sim/peer-sim"
linux_list="$linux_build/tools/quorell-list/quorell-list"
windows="$win32_build/tools"
windows_sim="$windows/peer-sim/peer-sim.exe"
windows_list="$windows/quorell-list/quorell-list.exe"
windows_host="$windows/quorell-host/quorell-host.exe"
build_linux "$linux_sim" "$linux_list" -- peer-sim quorell-list
build_windows "$windows_sim" "$windows_list" "$windows_host" -- peer-sim quorell-list quorell-host

make_work_dir wine-interop
hosts=(rec1 rec2 rec3 winsim winlist winhost linlist)
subnet="10.214.$((10 + RANDOM % 200))"   # exists only inside the namespaces made here
netns_bridge w "$subnet" "${#hosts[@]}"

index_of() {
  local i
  for i in "${!hosts[@]}"; do [ "${hosts[$i]}" = "$1" ] && { echo "$i"; return; }; done
}
ns() { netns_host "$(index_of "$1")"; }
address() { echo "$subnet.$(($(index_of "$1") + 1))"; }

# Runs a program in the namespace of `host`, in the background, output to its log.
# Windows programs run under Wine with the host's own prefix.
run() {
  local host="$1"; shift
  local env=()
  if [[ "$1" == *.exe ]]; then
    new_prefix "$host"
    env=(WINEPREFIX="$(wine_prefix "$host")" wine)
  fi
  ip netns exec "$(ns "$host")" env "${env[@]}" "$@" >"$interop_work/$host.log" 2>&1 &
  track_pid $!
}

# The recorders: name (UTF-8 here), kind, serial, firmware as given and as listed, flag.
buero=$'B\xc3\xbcro 1'
recorders=(
  "rec1|ul|$buero|1001|V1.0|V1|11"
  "rec2|zy|Recorder 2|1002|V2.0|V2.0|12"
  "rec3|nx5|Recorder 3|1003|V3.0|V3.0|13"
  "winsim|zy|Windows 4|1004|W4.0|W4.0|14"
)
for recorder in "${recorders[@]}"; do
  IFS='|' read -r host kind name serial firmware _ flag <<<"$recorder"
  sim="$linux_sim"
  [ "$host" = winsim ] && sim="$windows_sim"
  run "$host" "$sim" --kind "$kind" --name "$name" --serial "$serial" --firmware "$firmware" --flag "$flag" \
    --device-type 1 --address "$(address "$host")" --duration 600
done
say "started three Linux recorders and peer-sim.exe on $subnet.0/24"
for recorder in "${recorders[@]}"; do
  host="${recorder%%|*}"
  wait_for_line "$interop_work/$host.log" '^state STATE_MAIN_PEER peers 4$' 120 "recorder $host did not agree on the four recorders"
done
say "the four recorders agree after $((SECONDS - started)) s"

run winlist "$windows_list" --address "$(address winlist)" --wait 90
list_pid=${interop_pids[-1]}
run winhost "$windows_host" --address "$(address winhost)" --wait 90
host_pid=${interop_pids[-1]}
run linlist "$linux_list" --address "$(address linlist)" --wait 90
linux_pid=${interop_pids[-1]}
# The hosts poll for at most 90 s and their uninitialisation waits at most 30 s more.
wait_for_exit "$list_pid" 180 "quorell-list.exe"
wait_for_exit "$host_pid" 180 "quorell-host.exe"
wait_for_exit "$linux_pid" 180 "the Linux quorell-list"

# A host's table row as quorell-list prints it, with the name in the host's code page.
row() {
  LC_ALL=C printf '%-31s  %-15s  %-10s  %-12s  %u' "$1" "$2" "$3" "$4" "$5"
}
check_host() {
  local host="$1" what="$2" codepage="$3"
  local rows
  rows=$(tr -d '\r' <"$interop_work/$host.log")
  for recorder in "${recorders[@]}"; do
    IFS='|' read -r rec _ name serial _ shown flag <<<"$recorder"
    [ "$codepage" = cp1252 ] && name=$(printf '%s' "$name" | iconv -f UTF-8 -t CP1252)
    local expected
    expected=$(row "$name" "$(address "$rec")" "$(printf 'ul-%6d' "$serial")" "$shown" "$flag")
    LC_ALL=C grep -aqxF -- "$expected" <<<"$rows" || fail "$what does not list $rec as: $expected"
  done
  say "$what lists the four recorders with their fields"
}
check_host winlist "quorell-list.exe" cp1252
check_host winhost "quorell-host.exe (Quorell.dll loaded at run time)" cp1252
check_host linlist "the Linux quorell-list" utf-8

# The entry's name bytes themselves: 'B', 0xFC, "ro 1" under Wine, never UTF-8's 0xC3 0xBC.
LC_ALL=C grep -aq $'^B\xfcro 1 ' "$interop_work/winhost.log" || fail "quorell-host.exe's entry for rec1 is not 'B' 0xFC 'ro 1'"
if LC_ALL=C grep -aq $'\xc3\xbc' "$interop_work/winhost.log"; then fail "quorell-host.exe got a UTF-8 name"; fi
say "the Windows host's PeerEntry holds \"Büro 1\" in cp1252 (0xFC)"
say "passed in $((SECONDS - started)) s"
