#!/usr/bin/env bash
# quorell-list as a user meets it on one machine (loopback only): a second copy finds the
# first one's port taken and says so, and Ctrl+C stops the first one, twice at once.
set -uo pipefail
list="$1"
instance="$2"
port=$((8955 + 2 * (instance - 1)))
work="$(mktemp -d)"
first=""
cleanup() {
  [ -n "$first" ] && kill -KILL "$first" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- first copy's standard error:"; cat "$work/first.err"; exit 1; }

# Waits (at most $2 tenths of a second) until the first copy's standard error matches the
# extended expression $1.
wait_for_line() {
  for _ in $(seq "$2"); do
    grep -qE -- "$1" "$work/first.err" && return 0
    sleep 0.1
  done
  return 1
}

"$list" --address 127.0.0.1 --instance "$instance" >"$work/first.out" 2>"$work/first.err" &
first=$!
wait_for_line "waiting for the list to settle" 100 || fail "no word on what it waits for"
# The engine starts with the first poll; any later progress line comes after it (its
# figure depends on how busy the machine is).
wait_for_line "waited +([1-9][0-9]*)\.[0-9] s" 200 || fail "no progress"

status=0
"$list" --address 127.0.0.1 --instance "$instance" --wait 1 >/dev/null 2>"$work/second.err" || status=$?
[ "$status" -eq 1 ] || fail "the second copy's status is $status, not 1"
grep -q "the engine cannot start: TCP port $port is in use" "$work/second.err" ||
  fail "the second copy did not name the busy port: $(cat "$work/second.err")"

kill -INT "$first"
wait_for_line "interrupted after" 100 || fail "the first Ctrl+C did not stop the polling"
wait_for_line "stopping the engine: it waits up to 30 s" 100 || fail "no word on the engine's stop"
kill -0 "$first" 2>/dev/null || fail "it ended before the second Ctrl+C"
kill -INT "$first"
for _ in $(seq 100); do
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$first" 2>/dev/null && fail "the second Ctrl+C did not end it"
status=0
wait "$first" || status=$?
first=""
[ "$status" -eq 130 ] || fail "the status after a second Ctrl+C is $status, not 130"
echo "PASS"
