#!/usr/bin/env bash
# recorder-sim and vistorel-cli against each other over loopback, as a newcomer uses them:
# connect, watch frames, a refused and a granted login, a click, the release, a snapshot,
# then a second viewer turned away and a port nobody listens on.
set -euo pipefail
sim=$1
cli=$2
work=$(mktemp -d)
simpid=
cleanup() {
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; echo "--- cli"; cat "$work/cli.log" 2>/dev/null | grep -v '^frame' || true;
         echo "--- recorder"; cat "$work/sim.log" || true; exit 1; }

# Every process has a time limit of its own, so nothing outlives a killed test run.
timeout 100 "$sim" --port 0 --fps 20 --user admin:secret </dev/null >"$work/sim.log" 2>&1 &
simpid=$!
port=
for _ in $(seq 200); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$work/sim.log")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || fail "the recorder did not start"

coproc CLI { exec timeout 60 "$cli" --port "$port" --user-id 12 127.0.0.1 2>"$work/cli.err"; }
clipid=$CLI_PID
expect_line() {
  local line
  while IFS= read -r -t 10 line <&"${CLI[0]}"; do
    echo "$line" >>"$work/cli.log"
    [[ "$line" == $1 ]] && return 0
  done
  fail "no line like '$1'"
}
send() { echo "$1" >&"${CLI[1]}"; }
# The recorder admits the next viewer once it has seen the previous one go.
expect_disconnects() {
  for _ in $(seq 200); do [ "$(grep -c ' disconnected$' "$work/sim.log")" -ge "$1" ] && return 0; sleep 0.05; done
  fail "the recorder did not see viewer $1 go"
}
expect_log() {
  for _ in $(seq 200); do grep -qF -- "$1" "$work/sim.log" && return 0; sleep 0.05; done
  fail "the recorder did not log '$1'"
}

expect_line "status: Status :             View Mode"
expect_line "frame: 0 0 320 240"
send "control admin wrong"
expect_line "status: Status:               View Mode (Invalid user name or password)"
send "control admin secret"
expect_line "status: Status:               Control Mode"
expect_log "control request, web user ID 12"
send "click 10 20"
expect_log "input: button up 10 20"
send "key 37"
expect_log "input: key down 37"
send "control"
expect_line "status: Status :             View Mode"
expect_log "release admin: answered 51"
send "snapshot $work/screen.png"
send "quit"
wait "$clipid" || fail "vistorel-cli exited with $?"
expect_disconnects 1
[ "$(head -c 8 "$work/screen.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "no PNG written"

timeout 30 "$cli" --port "$port" --snapshot "$work/first.png" 127.0.0.1 >"$work/snap.log" 2>&1 || fail "--snapshot exited with $?"
[ -s "$work/first.png" ] || fail "--snapshot wrote nothing"
expect_disconnects 2

# The end of standard input ends the session as quit does, so that a pipeline ends.
coproc PIPE { exec timeout 30 "$cli" --port "$port" 127.0.0.1 2>/dev/null; }
pipepid=$PIPE_PID
admitted=0
while IFS= read -r -t 10 line <&"${PIPE[0]}"; do
  [[ "$line" == "status: Status :             View Mode" ]] && { admitted=1; break; }
done
[ "$admitted" -eq 1 ] || fail "the piped viewer was not admitted"
exec {PIPE[1]}>&-
status=0
wait "$pipepid" || status=$?
[ "$status" -eq 0 ] || fail "vistorel-cli at the end of its input exited with $status, not 0"
expect_disconnects 3

# One viewer at a time: a second one is turned away with exit status 3.
coproc HOLD { exec timeout 60 "$cli" --port "$port" 127.0.0.1 2>/dev/null; }
holdpid=$HOLD_PID
admitted=0
while IFS= read -r -t 10 line <&"${HOLD[0]}"; do
  [[ "$line" == "status: Status :             View Mode" ]] && { admitted=1; break; }
done
[ "$admitted" -eq 1 ] || fail "the holding viewer was not admitted"
status=0
timeout 30 "$cli" --stay --port "$port" 127.0.0.1 </dev/null >"$work/away.log" 2>&1 || status=$?
echo "quit" >&"${HOLD[1]}"
wait "$holdpid" || true
[ "$status" -eq 3 ] || fail "a second viewer exited with $status, not 3"
grep -qF "status: Status :             User already remote viewing" "$work/away.log" || fail "no already-viewing text"

# Every viewer above tried TLS first; the recorder without --tls explains that once.
[ "$(grep -c 'sent a TLS ClientHello: this recorder runs without TLS' "$work/sim.log")" -eq 1 ] ||
  fail "the recorder did not explain the TLS probe exactly once"
grep -q "unknown message code" "$work/sim.log" && fail "a TLS probe was logged as an unknown message code"

# The logins above went over a plain link, and the tool said so before each.
[ "$(grep -cxF "vistorel-cli: the link to 127.0.0.1 is not encrypted: the password will cross the network in the clear" \
  "$work/cli.err")" -eq 2 ] || fail "no plain-link warning before each login"
# Under require, a recorder without TLS is never reached in plain: no greeting, no login.
status=0
printf 'control admin secret\n' | VISTOREL_TLS_POLICY=require RL_CERT_STORE="$work/certificates" \
  timeout 30 "$cli" --stay --port "$port" 127.0.0.1 >"$work/require.log" 2>"$work/require.err" || status=$?
[ "$status" -eq 4 ] || fail "require against a plain recorder exited with $status, not 4"
grep -qF "127.0.0.1 does not speak TLS, and VISTOREL_TLS_POLICY=require forbids a plain link" "$work/require.err" ||
  fail "require did not say why it refused"
grep -q "^transport:" "$work/require.log" && fail "require reached a greeting"
status=0
VISTOREL_TLS_POLICY=sometimes "$cli" 127.0.0.1 </dev/null >/dev/null 2>&1 || status=$?
[ "$status" -eq 64 ] || fail "an unknown VISTOREL_TLS_POLICY exited with $status, not 64"

kill "$simpid"; wait "$simpid" 2>/dev/null || true; simpid=
status=0
timeout 30 "$cli" --stay --port "$port" 127.0.0.1 </dev/null >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "a refused connection exited with $status, not 2"
echo "tools end to end: ok"
