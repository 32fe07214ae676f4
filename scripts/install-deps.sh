#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, tests and runs with. Idempotent; as root or
# through sudo.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  libasound2-dev libasound2-plugins alsa-utils
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  pulseaudio pulseaudio-utils
  clang libclang-rt-14-dev
  sox ncompress zlib1g-dev strace
  libsndfile1-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libfontconfig-dev libpng-dev fonts-liberation fonts-dejavu-core
  xvfb xauth xdotool xclip x11-utils imagemagick libx11-dev dbus-daemon
  desktop-file-utils shared-mime-info groff-base
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
as_root=(); [ "$(id -u)" -ne 0 ] && as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
