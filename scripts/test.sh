#!/usr/bin/env bash
# Installs what is missing, builds both programs and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
scripts/build.sh
skip=()
[ "${VX_SKIP_WINDOWS:-0}" = 1 ] && skip=(-LE windows)  # no Windows build: no Windows tests
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 900 "${skip[@]}"
