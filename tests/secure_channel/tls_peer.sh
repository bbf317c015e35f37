#!/usr/bin/env bash
# Runs tls_peer_test against TLS servers of the openssl command: makes a test authority
# and four server certificates (trusted, expired, another name, self-signed), starts one
# server per certificate on 127.0.0.1 and a second one with the trusted certificate (TLS
# 1.2, each answering lines reversed, each taking one connection), runs the test binary with their ports, and removes it all.
#   tls_peer.sh TEST_BINARY [RUNNER...]     e.g. the Wine runner for the Windows build
set -euo pipefail
binary=$1
shift
runner=("$@")
command -v openssl >/dev/null || { echo "tls_peer: the openssl command is missing"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

quiet() { "$@" >/dev/null 2>&1 || { echo "tls_peer: failed: $*"; "$@"; exit 1; }; }

# The authority, and a signing set-up that can also date a certificate in the past.
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=Peer Test Authority" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign
mkdir -p issued
: > index.txt
echo 1000 > serial
cat > ca.conf <<CONF
[ca]
default_ca = test
[test]
dir = .
database = index.txt
serial = serial
new_certs_dir = issued
certificate = ca.pem
private_key = ca.key
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = copy
[anything]
commonName = supplied
CONF
issue() {  # name common-name alternative-name [start end]
  local name=$1 cn=$2 san=$3
  quiet openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=$cn" \
    -addext "subjectAltName=DNS:$san" -addext extendedKeyUsage=serverAuth
  local dates=(-days 2)
  [ $# -ge 5 ] && dates=(-startdate "$4" -enddate "$5")
  quiet openssl ca -batch -config ca.conf -in "$name.csr" -out "$name.pem" "${dates[@]}" -notext
}
issue trusted localhost localhost
issue expired localhost localhost 20200101000000Z 20210101000000Z
issue other other.example other.example
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout untrusted.key -out untrusted.pem -days 2 \
  -subj "/CN=localhost" -addext subjectAltName=DNS:localhost

# One server per certificate, each on a port of its own: a port that another program
# holds makes the server end at once, and another port is tried.
names=(trusted expired other untrusted trusted)
port_list=()
for index in 0 1 2 3 4; do
  started=no
  for attempt in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    timeout 300 openssl s_server -accept "127.0.0.1:$port" -cert "${names[$index]}.pem" \
      -key "${names[$index]}.key" -tls1_2 -rev -naccept 1 </dev/null >"server-$index.log" 2>&1 &
    pid=$!
    # It takes one connection only, so it is not probed: it is up once it says so.
    for wait in $(seq 1 100); do
      grep -q '^ACCEPT' "server-$index.log" && { started=yes; break; }
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ $started = yes ]; then
      pids+=("$pid")
      port_list+=("$port")
      break
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ $started = yes ] || { echo "tls_peer: server ${names[$index]} did not start"; cat "server-$index.log"; exit 1; }
done
ports=$(IFS=,; echo "${port_list[*]}")

trust="$work/ca.pem"
# A Windows program under Wine sees this machine's root as drive Z:.
[ ${#runner[@]} -gt 0 ] && trust="Z:${trust//\//\\}"
cd - >/dev/null
RL_TLS_PEER_PORTS=$ports RL_TLS_PEER_TRUST=$trust "${runner[@]}" "$binary"
