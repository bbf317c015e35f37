#!/usr/bin/env bash
# The secure channel's benchmark beside the installed OpenSSL's own figures, measured in
# the same run on this machine: handshakes per second of `openssl s_time` against
# `openssl s_server` on loopback (TLS 1.2, a new session each time), and AES-256-GCM
# throughput of `openssl speed` in 16384-byte blocks.
# usage: bench/secure_channel/compare.sh [path of secure_channel_bench]
set -euo pipefail
bench=${1:-build/default/bench/secure_channel/secure_channel_bench}
work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "=== secure channel"
"$bench" --benchmark_min_time=1

echo "=== openssl s_time (loopback, TLS 1.2, new sessions, 5 s)"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 1 \
  -subj /CN=localhost 2>/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
openssl s_server -accept "127.0.0.1:$port" -cert "$work/cert.pem" -key "$work/key.pem" -quiet \
  >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
openssl s_time -connect "127.0.0.1:$port" -new -time 5 -tls1_2 2>/dev/null | grep -E 'connections' || true

echo "=== openssl speed (AES-256-GCM, 16384-byte blocks, 3 s)"
openssl speed -evp aes-256-gcm -bytes 16384 -seconds 3 2>/dev/null | tail -2
