#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Quiet when everything is there.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev
  libcurl4-openssl-dev libgmime-3.0-dev libfltk1.3-dev
  python3 python3-pytest python3-aiosmtpd
  openssl ca-certificates curl util-linux iproute2 shared-mime-info time
  xvfb xauth xdotool x11-utils
  g++-mingw-w64-x86-64 wine wine64
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
