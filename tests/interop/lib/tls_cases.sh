# A viewer against recorder-sim --tls, case by case: the certificates (made with
# openssl(1)), the recorders, one terminal session per case and what each side must show.
# Shared by the Windows client's run under Wine (tests/interop/wine_tls.sh) and the Linux
# client's on loopback (tests/remote_display/tls_end_to_end.sh), so that both hold the
# viewer to the same expectations. Sourced after netns.sh, not run.
#
# Before use the script sets
#   tls_recorder        the recorder-sim program;
#   tls_recorder_runs   (array) what runs it: empty, or e.g. (ip netns exec NAMESPACE);
#   tls_client          (array) the viewer's command up to its options, e.g.
#                       (wine vistorel-cli.exe) or (env VISTOREL_TRUST_FILE=... vistorel-cli);
#   tls_client_name     the viewer as the lines say it;
# and may redefine tls_trace_target FILE, which prints the viewer's name for the file its
# trace lines go to (the session and secure channel channels; shown when a case fails).
# Every session connects to "localhost": the certificates carry it as a DNS name (and
# 127.0.0.1 as an address, which not every chain engine matches).

# `tls_make_certificates`: in $interop_work/pki a test authority (ca.pem) and, each as
# NAME.pem with NAME.key, the server certificates trusted (issued by the authority),
# expired (issued, ended a year ago), wrongname (issued, for other.example) and untrusted
# (self-signed).
tls_make_certificates() {
  tls_pki="$interop_work/pki"
  mkdir -p "$tls_pki"
  # openssl ca signs with dates of its own choosing, which the expired certificate needs.
  cat >"$tls_pki/ca.cnf" <<'EOF'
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
  : >"$tls_pki/index.txt"
  echo 01 >"$tls_pki/serial"
  tls_openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
    -subj "/CN=Interop Test Authority" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
  tls_issued trusted localhost "DNS:localhost,IP:127.0.0.1" "1 hour ago" "30 days"
  tls_issued expired localhost "DNS:localhost,IP:127.0.0.1" "2 years ago" "1 year ago"
  tls_issued wrongname other.example "DNS:other.example" "1 hour ago" "30 days"
  tls_openssl req -x509 -newkey rsa:2048 -nodes -keyout untrusted.key -out untrusted.pem -days 30 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -addext "extendedKeyUsage=serverAuth"
}
tls_openssl() { (cd "$tls_pki" && openssl "$@") >>"$interop_work/openssl.log" 2>&1 || fail "openssl $1 failed"; }
# `tls_issued NAME COMMON_NAME ALT_NAMES FROM UNTIL`, FROM and UNTIL as date(1) takes them.
tls_issued() {
  tls_openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2"
  RL_SERVER_NAMES="$3" tls_openssl ca -batch -config ca.cnf -extensions server -cert ca.pem -keyfile ca.key \
    -in "$1.csr" -out "$1.pem" -notext -startdate "$(date -u -d "$4" +%Y%m%d%H%M%SZ)" \
    -enddate "$(date -u -d "$5" +%Y%m%d%H%M%SZ)"
}

declare -A tls_ports
tls_trace_target() { echo "$1"; }

# `tls_start_recorder NAME CERTIFICATE PORT`: recorder-sim answering TLS with that
# certificate on 127.0.0.1:PORT (0: any free port), logging to recorder-NAME.log; its
# port is ${tls_ports[NAME]} afterwards.
tls_start_recorder() {
  local log="$interop_work/recorder-$1.log" port
  "${tls_recorder_runs[@]}" "$tls_recorder" --address 127.0.0.1 --port "$3" --size 320x240 --user demo:demo123 \
    --tls "$tls_pki/$2.pem" "$tls_pki/$2.key" </dev/null >"$log" 2>&1 &
  track_pid $!
  wait_for_line "$log" '^listening on 127\.0\.0\.1:[0-9]+,' 20 "recorder-sim ($1) did not listen"
  port=$(sed -nE 's/^listening on 127\.0\.0\.1:([0-9]+),.*/\1/p' "$log")
  tls_ports[$1]="$port"
}

# What a recorder's log says: lines matching a pattern, the data sizes of the records it
# decrypted, and the messages it handled.
tls_count() { tr -d '\r' <"$interop_work/recorder-$1.log" | grep -acE -- "$2" || true; }
tls_records() {
  tr -d '\r' <"$interop_work/recorder-$1.log" |
    sed -nE 's/^viewer [0-9.:]+ TLS record [0-9]+: ([0-9]+) bytes of data in [0-9]+ bytes$/\1/p' | tr '\n' ' '
}
tls_messages() { tls_count "$1" '^(control request, |login |release |credentials without |input: )'; }
tls_handshakes() { tls_count "$1" '^viewer [0-9.:]+ secured: TLS 1\.2, '; }
tls_attempts() { tls_count "$1" '^viewer [0-9.:]+ (secured: |TLS handshake failed)'; }

# `tls_session NAME TRANSPORT`: the viewer against recorder NAME: waits for its transport
# line (tls or plain), logs in, presses and releases Enter, quits, and waits until the
# recorder saw it go.
tls_session() {
  local name="$1" transport="$2"
  local log="$interop_work/cli-$name.log" input="$interop_work/cli-$name.in" commands pid
  local trace
  trace=$(tls_trace_target "$interop_work/trace-$name.log")
  mkfifo "$input"
  RL_TRACE_VISTOREL="$trace" RL_TRACE_SECURE_CHANNEL="$trace" \
    "${tls_client[@]}" --port "${tls_ports[$name]}" localhost <"$input" >"$log" 2>&1 &
  pid=$!
  track_pid "$pid"
  exec {commands}>"$input"
  # A fall-back waits out the reconnect delay before its plain connection.
  wait_for_line "$log" '^transport: ' 90 "$tls_client_name ($name) did not say its transport"
  wait_for_line "$log" "^transport: $transport\$" 1 "$tls_client_name ($name) did not run in $transport"
  echo "control demo demo123" >&"$commands"
  wait_for_line "$log" '^status: .*Control Mode$' 30 "$tls_client_name ($name) did not reach control mode"
  echo "key 13" >&"$commands"
  wait_for_line "$interop_work/recorder-$name.log" '^input: key up 13$' 30 \
    "the keys of $tls_client_name ($name) did not reach the recorder in control"
  echo "quit" >&"$commands"
  exec {commands}>&-
  wait_for_exit "$pid" 60 "$tls_client_name ($name)"
  local deadline=$((SECONDS + 10))
  until [ "$(tls_count "$name" ' connected$')" -eq "$(tls_count "$name" ' disconnected$')" ]; do
    [ $SECONDS -lt $deadline ] || fail "the recorder ($name) did not see $tls_client_name go"
    sleep 1
  done
}

# `tls_expect_secure NAME`: the session with the trusted recorder ran in secure mode on
# its first connection, and each message (control request 4 bytes, credentials 202, key
# down and key up 4 each) went as one record of its own.
tls_expect_secure() {
  tls_session "$1" tls
  [ "$(tls_handshakes "$1")" -eq 1 ] || fail "$1: the recorder did not see one TLS 1.2 handshake"
  [ "$(tls_count "$1" ' connected$')" -eq 1 ] || fail "$1: the session did not stay on its first connection"
  [ "$(tls_records "$1")" = "4 202 4 4 " ] ||
    fail "$1: the records carried '$(tls_records "$1")' bytes, not one message each: 4 202 4 4"
  say "$1: $tls_client_name runs in secure mode, TLS 1.2, one record per message"
}

# `tls_expect_fallback NAME ATTEMPTED`: the viewer refused the certificate and came back
# in plain, where the session works and no record is sent. ATTEMPTED 1: a TLS handshake
# came first (it may end on either side); 0: the viewer has no TLS and never tried.
tls_expect_fallback() {
  tls_session "$1" plain
  if [ "$2" -eq 1 ]; then
    [ "$(tls_attempts "$1")" -ge 1 ] || fail "$1: the viewer made no TLS attempt before the plain connection"
  else
    [ "$(tls_attempts "$1")" -eq 0 ] || fail "$1: a viewer without TLS made a TLS handshake"
  fi
  [ "$(tls_messages "$1")" -eq 4 ] || fail "$1: the recorder did not get the four messages"
  [ -z "$(tls_records "$1")" ] || fail "$1: records reached the recorder after the fall-back: $(tls_records "$1")"
  say "$1: $tls_client_name falls back to plain and the session works"
}
