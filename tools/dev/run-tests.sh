#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test of one preset
# (default: the optimised build with debug info).
set -euo pipefail
cd "$(dirname "$0")/../.."
preset="${1:-default}"

bash tools/dev/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --preset "$preset"
