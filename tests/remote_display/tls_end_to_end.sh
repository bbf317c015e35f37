#!/usr/bin/env bash
# The Linux viewer against recorder-sim --tls on loopback, in the cases the Windows viewer
# meets under Wine (tests/interop/wine_tls.sh, through the same tests/interop/lib/
# tls_cases.sh): a certificate issued by a trusted test authority gives the secure mode
# with one record per message; a self-signed, an expired and a wrongly named one give the
# plain fall-back after the TLS attempt, where the session still works. The authority is
# trusted through VISTOREL_TRUST_FILE.
#   bash tests/remote_display/tls_end_to_end.sh RECORDER_SIM VISTOREL_CLI
set -euo pipefail
interop_name="tls end to end"
lib="$(dirname "$0")/../interop/lib"
source "$lib/netns.sh"
command -v openssl >/dev/null || fail "openssl is not installed (tools/dev/install-deps.sh)"
make_work_dir tls-end-to-end
source "$lib/tls_cases.sh"
tls_make_certificates
tls_recorder="$1"
tls_recorder_runs=()
tls_client=(env VISTOREL_TRUST_FILE="$tls_pki/ca.pem" timeout 150 "$2")
tls_client_name="vistorel-cli"

tls_start_recorder trusted trusted 0
tls_expect_secure trusted
for case in untrusted expired wrongname; do
  tls_start_recorder "$case" "$case" 0
  tls_expect_fallback "$case" 1
done
say "ok"
