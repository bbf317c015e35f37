#!/usr/bin/env bash
# Keeps the platform boundary: operating-system headers only in platform/ (and the window
# and COM headers in the Windows control, its dialog and their tests and host, and the
# system's security package and certificate headers in the secure channel's Windows
# backend), OpenSSL
# only in the secure channel (and its tests and benchmarks), Qt only in the viewer. Keeps
# the layers pointing down: the secure channel includes nothing of the libraries above it.
set -uo pipefail
cd "$(dirname "$0")/../.."
status=0
report() { echo "include boundary: $1"; echo "$2"; status=1; }

system='^\s*#\s*include\s*<(unistd|fcntl|poll|signal|netdb|ifaddrs|pthread|dlfcn|termios|windows|winsock2?|ws2tcpip|iphlpapi|ole2|olectl|oleauto|objbase|objsafe|ocidl|oaidl|comcat|unknwn|wincrypt|security|schannel|sspi|rpc)\.h>|^\s*#\s*include\s*<(sys|arpa|netinet|net|linux)/'
# The Windows control object, its dialog, their tests and the Windows control host are
# the Win32 counterpart of the Qt viewer: they may include the window and COM headers.
windows_ui=(':!remote_display/control/' ':!remote_display/win32_dialog/' ':!tests/control/' ':!tests/win32_dialog/' ':!tools/vistorel-host/')
# The secure channel's Windows backend is its Schannel and CryptoAPI adapter.
windows_tls=(':!secure_channel/src/windows/')
hits=$(git grep -nIE "$system" -- '*.cpp' '*.h' '*.hpp' ':!platform/' "${windows_ui[@]}" "${windows_tls[@]}" 2>/dev/null)
[ -n "$hits" ] && report "system headers outside platform/" "$hits"

hits=$(git grep -nIE '^\s*#\s*include\s*<openssl/' -- '*.cpp' '*.h' ':!secure_channel/' ':!tests/secure_channel/' ':!bench/secure_channel/' ':!fuzz/secure_channel/' ':!tools/' 2>/dev/null)
[ -n "$hits" ] && report "OpenSSL headers outside the secure channel" "$hits"

hits=$(git grep -nIE '^\s*#\s*include\s*<Q[A-Za-z]+>' -- '*.cpp' '*.h' ':!remote_display/viewer/' ':!tests/viewer/' ':!tests/install/consumer/' ':!tools/vistorel-viewer/' 2>/dev/null)
[ -n "$hits" ] && report "Qt headers outside the viewer" "$hits"

hits=$(git grep -nIE '^\s*#\s*include\s*"(remote_display|peer_[a-z_]+|quorell)/' -- 'secure_channel/' 2>/dev/null)
[ -n "$hits" ] && report "the secure channel includes a library above it" "$hits"

[ $status -eq 0 ] && echo "include boundary: clean"
exit $status
