#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs every test: all of
# them on build/ (the Windows ones against build-win/), then the unit and
# end-to-end tests again on the sanitizer build, build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
scripts/build.sh
skip=()
[ "${VX_SKIP_WINDOWS:-0}" = 1 ] && skip=(-LE windows)  # no Windows build: no Windows tests
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 900 "${skip[@]}" || status=1
if [ "${VX_SKIP_SANITIZE:-0}" != 1 ]; then
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --timeout 900 \
    -L '^(unit|e2e)$' || status=1
fi
exit "$status"
