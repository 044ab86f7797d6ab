#!/usr/bin/env bash
# Photographs both programs' real windows for the AppStream metadata:
#   scripts/take-screenshots.sh BUILD_DIR [OUTPUT_DIR]   (default data/screenshots)
# Runs them under a virtual X server against the private sound server, with a
# sung tone on the virtual microphone so that the level bars move, and a
# throw-away HOME so that no settings or recordings of the user are touched.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR [OUTPUT_DIR]}" && pwd)
out=${2:-$here/../data/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ -z "${VE_SCREENSHOT_DISPLAY:-}" ]; then
  VE_SCREENSHOT_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build" "$out"
fi

eval "$("$here/sound-server.sh" start)"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "$here/sound-server.sh" stop
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home/Desktop"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config

# A voice-like tone: a sawtooth with vibrato, loud enough for the meters.
sox -n -r 44100 -c 1 -b 16 "$work/tone.wav" synth 30 sawtooth 220 sine 5 vol 0.5
paplay --device=ve_micfeed "$work/tone.wav" &
pids+=($!)

# Waits for a top-level window whose class contains $1 and prints its id.
window_of() {
  local i id
  for i in $(seq 100); do
    id=$(xwininfo -root -tree | awk -v c="\"$1\")" 'index($0, c) && /[0-9]+x[0-9]+\+/ { print $1; exit }')
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  echo "no window of class $1 appeared" >&2
  return 1
}

shoot() {
  local class=$1 file=$2 id
  shift 2
  "$@" &
  local pid=$!
  pids+=("$pid")
  id=$(window_of "$class")
  sleep 3  # let the meters swing
  import -window "$id" "$out/$file"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$out/$file: $(identify -format '%wx%h' "$out/$file")"
}

shoot Harmonette harmonette-main.png "$build/chorus/harmonette"
shoot TWEETLE tweetle-main.png "$build/voicechanger/tweetle"
