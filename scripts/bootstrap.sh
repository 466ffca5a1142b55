#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Quiet when everything is there.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev
  libcurl4-openssl-dev libgmime-3.0-dev libgpgme-dev libidn2-dev libxml2-dev libfltk1.3-dev
  libssl-dev
  python3 python3-pytest python3-aiosmtpd
  openssl ca-certificates curl util-linux iproute2 shared-mime-info time locales
  xvfb xauth xdotool x11-utils
  g++-mingw-w64-x86-64 wine wine64
  postfix dovecot-core dovecot-lmtpd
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
# The interop tests run Postfix and Dovecot as private instances of their own.
# Postfix is installed unconfigured, and no package starts its system service
# while it is installed (policy-rc.d, only when the machine has none of its own).
echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  trap '$SUDO rm -f "$policy"' EXIT
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# Nor does one start at the next boot.
if [ -d /run/systemd/system ]; then
  for unit in postfix dovecot; do
    case " ${missing[*]} " in
      *" $unit "*|*" $unit-core "*) $SUDO systemctl disable -q "$unit" 2>/dev/null || true ;;
    esac
  done
fi
