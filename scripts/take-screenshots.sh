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

# Starts a program, works the window's controls as the words after "--" say
# (click X Y, drag X Y TO_X TO_Y, in window coordinates), and photographs the
# window.
shoot() {
  local class=$1 file=$2 id
  shift 2
  local command=()
  while [ "$1" != "--" ]; do command+=("$1"); shift; done
  shift
  "${command[@]}" &
  local pid=$!
  pids+=("$pid")
  id=$(window_of "$class")
  sleep 1
  while [ $# -gt 0 ]; do
    case $1 in
      click) xdotool mousemove --window "$id" "$2" "$3" click 1; shift 3 ;;
      drag)
        xdotool mousemove --window "$id" "$2" "$3" mousedown 1 sleep 0.2 \
          mousemove --window "$id" "$4" "$5" sleep 0.2 mouseup 1
        shift 5 ;;
      *) echo "unknown action $1" >&2; return 1 ;;
    esac
    sleep 0.3
  done
  sleep 3  # let the meters swing
  import -window "$id" "$out/$file"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$out/$file: $(identify -format '%wx%h' "$out/$file")"
}

# harmonette: three voices, two of them moved away from the voice's own pitch, singing.
shoot Harmonette harmonette-main.png "$build/chorus/harmonette" -- \
  click 16 177 click 56 177 click 136 177 drag 56 100 56 65 drag 136 100 136 135 click 35 204
# tweetle: started.
shoot TWEETLE tweetle-main.png "$build/voicechanger/tweetle" -- click 487 73
