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
# The cases and their checks are those of lib/tls_cases.sh, which the Linux viewer meets in
# the default suite as well (tests/remote_display/tls_end_to_end.sh).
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
need_tools openssl unshare mkfifo date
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
# A build that links a real package beside parts of "none" has TLS all the same.
has_tls=1
[ "$package" = none ] && has_tls=0
if [ "$has_tls" -eq 1 ]; then
  say "the Windows build's security package: $package; every case runs"
else
  say "the Windows build's security package is 'none' (no TLS): only the fall-back cases run"
fi

make_work_dir wine-tls
source "$(dirname "$0")/lib/tls_cases.sh"
tls_make_certificates
# The Windows side's roots: the test authority alone. (Wine's SSL policy lets a chain that
# ends at an unknown issuer pass; with the bundle the chain reaches its root, as it does on
# Windows with the authority among the trusted roots.)
bundle="$tls_pki/ca.pem"
say "made a test authority and the trusted, expired, wrong-name and self-signed certificates"

netns_alone wt
new_prefix windows
prefix=$(wine_prefix windows)
# A Windows program in the namespace, trusting the test authority.
wine_in_ns() { with_roots "$bundle" ip netns exec "$netns" env WINEPREFIX="$prefix" "$@"; }
tls_recorder="$recorder"
tls_recorder_runs=(ip netns exec "$netns")
tls_client=(wine_in_ns timeout 150 wine "$cli")
tls_client_name="vistorel-cli.exe"
tls_trace_target() { echo "Z:${1//\//\\}"; }

if [ "$has_tls" -eq 1 ]; then
  tls_start_recorder trusted trusted 0
  tls_expect_secure trusted
else
  say "SKIPPED the secure-mode case of vistorel-cli.exe: the Windows build has no TLS"
fi
for case in untrusted expired wrongname; do
  tls_start_recorder "$case" "$case" 0
  tls_expect_fallback "$case" "$has_tls"
done

# The control connects to port 976, which in this namespace is the trusted recorder's.
if [ "$has_tls" -eq 1 ]; then
  tls_start_recorder control trusted 976
  (cd "$beside" && wine_in_ns timeout 120 wine regsvr32 /s Vistorel.ocx) >"$interop_work/regsvr32.log" 2>&1 ||
    fail "regsvr32 /s Vistorel.ocx failed"
  status=0
  (cd "$beside" && VISTOREL_PASSWORD=demo123 wine_in_ns timeout 150 wine vistorel-host.exe --type 0 --login demo \
    --click 100,50 localhost) >"$interop_work/host.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "vistorel-host.exe ended with status $status"
  wait_for_line "$interop_work/recorder-control.log" '^input: button up 100 50$' 10 \
    "the control's click did not reach the recorder in control"
  [ "$(tls_handshakes control)" -eq 1 ] || fail "the control's recorder did not see one TLS 1.2 handshake"
  messages=$(tls_messages control)
  records=$(tls_records control | wc -w)
  [ "$messages" -ge 4 ] && [ "$records" -eq "$messages" ] ||
    fail "the control sent $messages messages in $records records, not one record each"
  say "the control: vistorel-host.exe logs in and clicks in secure mode, one record per message"
else
  say "SKIPPED the secure-mode case of the control: the Windows build has no TLS"
fi
say "passed in $((SECONDS - started)) s"
