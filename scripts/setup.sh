#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: only missing
# packages are installed. Works as root (CI) or through sudo; never prompts.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev libxcb1-dev libxtst-dev
  libpulse-dev libasound2-dev libsndfile1-dev libsoxr-dev
  clang-format
  pulseaudio pulseaudio-utils sox hyperfine espeak-ng dbus-daemon
  pipewire pipewire-pulse pipewire-bin wireplumber
  xvfb xauth x11-utils xdotool imagemagick xdg-utils
  python3 python3-numpy
  desktop-file-utils appstream man-db groff-base dpkg-dev file lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q </dev/null
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
