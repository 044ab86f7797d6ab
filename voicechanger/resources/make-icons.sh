#!/usr/bin/env bash
# Redraws icon107.png (32x32) and icon108.png (16x16) beside this script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -fPIC -o "$tmp/make-icons" "$here/make-icons.cpp" \
  $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$tmp/make-icons" "$here"
