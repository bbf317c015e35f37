#!/usr/bin/env bash
# Every tool answers a command line it cannot use the same way: "unknown option X" on
# standard error, exit status 64, and its --help says so. Each prints "NAME VERSION" for
# --version. The first argument is the project's version.
set -u
version=$1
shift
status=0
for tool in "$@"; do
  name=$(basename "$tool")
  errors=$("$tool" --bogus </dev/null 2>&1 >/dev/null)
  code=$?
  if [ "$code" -ne 64 ]; then
    echo "FAIL: $name --bogus exits $code, not 64"
    status=1
  fi
  if ! grep -q -- "unknown option --bogus" <<<"$errors"; then
    echo "FAIL: $name --bogus says: $errors"
    status=1
  fi
  if ! "$tool" --help </dev/null 2>&1 | grep -q "64 for a usage error"; then
    echo "FAIL: $name --help does not give the usage exit status"
    status=1
  fi
  shown=$("$tool" --version </dev/null 2>&1)
  code=$?
  if [ "$code" -ne 0 ] || [ "$shown" != "$name $version" ]; then
    echo "FAIL: $name --version exits $code and says: $shown"
    status=1
  fi
done
exit $status
