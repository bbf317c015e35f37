#!/usr/bin/env bash
# The demo on embedded defaults: builds the project, then runs whatever simulators and
# hosts exist against each other on loopback.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/dev/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
bin=build/default/tools
ran=0
for demo in tools/dev/demo.d/*.sh; do
  [ -f "$demo" ] || continue
  bash "$demo" "$bin"
  ran=1
done
if [ "$ran" -eq 0 ]; then
  echo "No simulators are built yet; running the platform contract suite instead."
  build/default/tests/platform/platform_test --gtest_brief=1
fi
