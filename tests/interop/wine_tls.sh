#!/usr/bin/env bash
# The Windows build's TLS client against the Linux recorder's TLS end: in a network
# namespace of its own, Linux recorder-sim instances run with --tls and certificates made
# here with openssl(1) (a test authority, and server certificates for "localhost" that
# it issued, that expired, that name another host, and one signed by nobody), and
# vistorel-cli.exe under Wine connects to each. Checks that
# - with the trusted certificate the session runs in secure mode: the viewer says
#   "transport: tls", the recorder shows a TLS 1.2 handshake on the only connection, and
#   each message the viewer sent (control request, credentials, two keys) arrived as one
#   record of its own;
# - with the self-signed, the expired and the wrongly named certificate the viewer falls
#   back to plain after its TLS attempt and the session still works (login, keys), with
#   no record sent;
# - the control (vistorel-host.exe with the registered Vistorel.ocx) reaches the trusted
#   recorder on port 976 in secure mode, logs in and clicks.
# The Windows side trusts the test authority as a Windows user would trust a root: a CA
# bundle holding it lies over the system's bundle in a private mount namespace of each
# Wine program. The viewers connect by the name "localhost": the certificates carry it
# as a DNS name.
#
# A Windows build whose secure channel has no TLS (its security package is "none", as
# tests/interop/CMakeLists.txt writes it into the build) cannot show the secure mode:
# then only the fall-back cases run, and the script says that the secure-mode cases were
# left out. Needs root, iproute2, util-linux's unshare, openssl, Wine and Xvfb; says so
# and skips (status 0) otherwise. Namespace, prefixes, files and processes are removed on
# exit.
#   bash tests/interop/wine_tls.sh
set -euo pipefail
started=$SECONDS
interop_name="wine tls"
source "$(dirname "$0")/lib/netns.sh"
source "$(dirname "$0")/lib/wine_env.sh"
wine_requirements "a network namespace, a mount namespace and the recorder's port 976" "$@"
need_tools openssl unshare mkfifo
[ -f "$system_ca_bundle" ] || skip "there is no system CA bundle ($system_ca_bundle) to stand in for"

recorder="$linux_build/tools/recorder-sim/recorder-sim"
cli="$win32_build/tools/vistorel-cli/vistorel-cli.exe"
# The control's tests put the control, its libraries and the host side by side.
beside="$win32_build/tests/control"
package_file="$win32_build/tests/interop/security_package"
build_linux "$recorder" -- recorder-sim
build_windows "$cli" "$package_file" -- vistorel-cli
build_windows "$beside/Vistorel.ocx" "$beside/vistorel-host.exe" -- control_test
[ -f "$package_file" ] || fail "the Windows build does not say which security package it has ($package_file)"
package=$(cat "$package_file")
has_tls=1
[[ " $package " == *" none "* ]] && has_tls=0
if [ "$has_tls" -eq 1 ]; then
  say "the Windows build's security package: $package; every case runs"
else
  say "the Windows build's security package is 'none' (no TLS): only the fall-back cases run"
fi

make_work_dir wine-tls
pki="$interop_work/pki"
mkdir -p "$pki"

# --- The certificates -------------------------------------------------------------
# openssl ca signs with dates of its own choosing, which the expired certificate needs.
cat >"$pki/ca.cnf" <<'EOF'
[ ca ]
default_ca = test_ca
[ test_ca ]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any_name
copy_extensions = none
unique_subject = no
[ any_name ]
commonName = supplied
[ server ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $ENV::RL_SERVER_NAMES
EOF
: >"$pki/index.txt"
echo 01 >"$pki/serial"
openssl_quiet() { (cd "$pki" && openssl "$@") >>"$interop_work/openssl.log" 2>&1 || fail "openssl $1 failed"; }
stamp() { date -u -d "$1" +%Y%m%d%H%M%SZ; }

openssl_quiet req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
  -subj "/CN=Interop Test Authority" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
# `issued NAME COMMON_NAME ALT_NAMES FROM UNTIL`: NAME.pem and NAME.key, by the authority.
issued() {
  openssl_quiet req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2"
  RL_SERVER_NAMES="$3" openssl_quiet ca -batch -config ca.cnf -extensions server -cert ca.pem -keyfile ca.key \
    -in "$1.csr" -out "$1.pem" -notext -startdate "$(stamp "$4")" -enddate "$(stamp "$5")"
}
issued trusted localhost "DNS:localhost,IP:127.0.0.1" "1 hour ago" "30 days"
issued expired localhost "DNS:localhost,IP:127.0.0.1" "2 years ago" "1 year ago"
issued wrongname other.example "DNS:other.example" "1 hour ago" "30 days"
openssl_quiet req -x509 -newkey rsa:2048 -nodes -keyout untrusted.key -out untrusted.pem -days 30 \
  -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -addext "extendedKeyUsage=serverAuth"
# The Windows side's roots: the test authority alone.
bundle="$pki/roots.pem"
cp "$pki/ca.pem" "$bundle"
say "made a test authority and the trusted, expired, wrong-name and self-signed certificates"

# --- The recorders ----------------------------------------------------------------
netns_alone wt
in_ns() { ip netns exec "$netns" "$@"; }
new_prefix windows
prefix=$(wine_prefix windows)
# A Windows program in the namespace, trusting the test authority.
wine_in_ns() { with_roots "$bundle" ip netns exec "$netns" env WINEPREFIX="$prefix" "$@"; }

# `start_recorder NAME CERTIFICATE PORT`: recorder-sim with that certificate on
# 127.0.0.1:PORT, its log recorder-NAME.log.
start_recorder() {
  local log="$interop_work/recorder-$1.log"
  in_ns "$recorder" --address 127.0.0.1 --port "$3" --size 320x240 --user demo:demo123 \
    --tls "$pki/$2.pem" "$pki/$2.key" </dev/null >"$log" 2>&1 &
  track_pid $!
  wait_for_line "$log" "^listening on 127\\.0\\.0\\.1:$3," 20 "recorder-sim ($1) did not listen"
}

# What a recorder's log says of the viewers' transport.
count_lines() { tr -d '\r' <"$1" | grep -acE -- "$2" || true; }
records_of() { tr -d '\r' <"$1" | sed -nE 's/^viewer [0-9.:]+ TLS record [0-9]+: ([0-9]+) bytes of data in [0-9]+ bytes$/\1/p' | tr '\n' ' '; }
messages_of() { count_lines "$1" '^(control request, |login |release |credentials without |input: )'; }

# `cli_session CASE PORT TRANSPORT`: vistorel-cli.exe against the case's recorder: waits
# for the viewer's transport line, logs in, presses and releases Enter, quits.
cli_session() {
  local case="$1" port="$2" transport="$3"
  local log="$interop_work/cli-$case.log" recorder_log="$interop_work/recorder-$case.log"
  local input="$interop_work/cli-$case.in" commands pid
  mkfifo "$input"
  wine_in_ns timeout 150 wine "$cli" --port "$port" localhost <"$input" >"$log" 2>&1 &
  pid=$!
  track_pid "$pid"
  exec {commands}>"$input"
  # A fall-back waits out the reconnect delay before the plain connection.
  wait_for_line "$log" '^transport: ' 90 "vistorel-cli.exe ($case) did not say its transport"
  wait_for_line "$log" "^transport: $transport\$" 1 "vistorel-cli.exe ($case) did not run in $transport"
  echo "control demo demo123" >&"$commands"
  wait_for_line "$log" '^status: .*Control Mode$' 30 "vistorel-cli.exe ($case) did not reach control mode"
  echo "key 13" >&"$commands"
  wait_for_line "$recorder_log" '^input: key up 13$' 30 "the keys of vistorel-cli.exe ($case) did not reach the recorder in control"
  echo "quit" >&"$commands"
  exec {commands}>&-
  wait_for_exit "$pid" 60 "vistorel-cli.exe ($case)"
  local deadline=$((SECONDS + 10))
  until [ "$(count_lines "$recorder_log" ' connected$')" -eq "$(count_lines "$recorder_log" ' disconnected$')" ]; do
    [ $SECONDS -lt $deadline ] || fail "the recorder ($case) did not see the viewer go"
    sleep 1
  done
}

# --- The secure mode ---------------------------------------------------------------
if [ "$has_tls" -eq 1 ]; then
  start_recorder trusted trusted 9761
  cli_session trusted 9761 tls
  log="$interop_work/recorder-trusted.log"
  [ "$(count_lines "$log" '^viewer [0-9.:]+ secured: TLS 1\.2, ')" -eq 1 ] ||
    fail "the trusted recorder did not see one TLS 1.2 handshake"
  [ "$(count_lines "$log" ' connected$')" -eq 1 ] || fail "the trusted session did not stay on its first connection"
  # Control request (4 bytes), credentials (202), key down and key up (4 each).
  [ "$(records_of "$log")" = "4 202 4 4 " ] ||
    fail "the trusted session's records are '$(records_of "$log")', not one per message: 4 202 4 4"
  say "trusted: vistorel-cli.exe runs in secure mode, TLS 1.2, one record per message"
else
  say "SKIPPED the secure-mode case of vistorel-cli.exe: the Windows build has no TLS"
fi

# --- The fall-backs ----------------------------------------------------------------
port=9762
for case in untrusted expired wrongname; do
  start_recorder "$case" "$case" "$port"
  cli_session "$case" "$port" plain
  log="$interop_work/recorder-$case.log"
  attempts=$(count_lines "$log" '^viewer [0-9.:]+ (secured: |TLS handshake failed)')
  if [ "$has_tls" -eq 1 ]; then
    # The handshake itself may end on either side; the viewer refuses the certificate
    # and comes back in plain.
    [ "$attempts" -ge 1 ] || fail "$case: the viewer made no TLS attempt before the plain connection"
  else
    [ "$attempts" -eq 0 ] || fail "$case: a build without TLS made a TLS handshake"
  fi
  [ "$(messages_of "$log")" -eq 4 ] || fail "$case: the recorder did not get the four messages"
  [ -z "$(records_of "$log")" ] || fail "$case: records reached the recorder after the fall-back: $(records_of "$log")"
  say "$case: vistorel-cli.exe falls back to plain and the session works"
  port=$((port + 1))
done

# --- The control ------------------------------------------------------------------
if [ "$has_tls" -eq 1 ]; then
  start_recorder control trusted 976
  log="$interop_work/recorder-control.log"
  (cd "$beside" && wine_in_ns timeout 120 wine regsvr32 /s Vistorel.ocx) >"$interop_work/regsvr32.log" 2>&1 ||
    fail "regsvr32 /s Vistorel.ocx failed"
  status=0
  (cd "$beside" && VISTOREL_PASSWORD=demo123 wine_in_ns timeout 150 wine vistorel-host.exe --type 0 --login demo \
    --click 100,50 localhost) >"$interop_work/host.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "vistorel-host.exe ended with status $status"
  wait_for_line "$log" '^input: button up 100 50$' 10 "the control's click did not reach the recorder in control"
  [ "$(count_lines "$log" '^viewer [0-9.:]+ secured: TLS 1\.2, ')" -eq 1 ] ||
    fail "the control's recorder did not see one TLS 1.2 handshake"
  messages=$(messages_of "$log")
  records=$(records_of "$log" | wc -w)
  [ "$messages" -ge 4 ] && [ "$records" -eq "$messages" ] ||
    fail "the control sent $messages messages in $records records, not one record each"
  say "the control: vistorel-host.exe logs in and clicks in secure mode, one record per message"
else
  say "SKIPPED the secure-mode case of the control: the Windows build has no TLS"
fi
say "passed in $((SECONDS - started)) s"
