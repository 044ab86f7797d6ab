#!/usr/bin/env bash
# Times the file runs of both programs against sox's pitch effect on the same
# ten-minute 16-bit mono 44100 Hz voice-like file, whole processes included
# (start, reading, writing). The goal: tweetle at least 10 times as fast as
# `sox IN OUT pitch 600`.
#   bench/file-speed.sh [BUILD_DIR] [MINUTES]     (defaults: build, 10)
# Uses hyperfine (no shell between it and the programs), else bash's time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
minutes=${2:-10}
case "$minutes" in
  ''|*[!0-9]*) echo "usage: $0 [BUILD_DIR] [MINUTES]" >&2; exit 2 ;;
esac
tweetle=$build/voicechanger/tweetle
harmonette=$build/chorus/harmonette
for p in "$tweetle" "$harmonette"; do
  [ -x "$p" ] || { echo "file-speed.sh: $p is not built" >&2; exit 2; }
done
command -v sox >/dev/null || { echo "file-speed.sh: sox is needed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A gliding tone with a tremolo over pink noise: something for the overlap
# search to work on, like a voice.
sox -n -r 44100 -b 16 -c 1 "$work/voice.wav" synth "$((minutes * 60))" sine 120:480 pinknoise \
  remix - tremolo 4 50 gain -n -6
soxi "$work/voice.wav" | grep -E 'Duration|Sample Rate|Precision'

if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 1 --runs "${RUNS:-3}" \
    -n "sox pitch 600" "sox $work/voice.wav $work/sox.wav pitch 600" \
    -n "tweetle --pitch 6" "$tweetle --input $work/voice.wav --output $work/tweetle.wav --pitch 6" \
    -n "harmonette (4 voices)" \
      "$harmonette --input $work/voice.wav --output $work/harmonette.wav --voices 50,75,120,150" \
    -n "harmonette --keep-rate" \
      "$harmonette --input $work/voice.wav --output $work/harmonette-44k.wav --voices 50,75,120,150 --keep-rate"
else
  time sox "$work/voice.wav" "$work/sox.wav" pitch 600
  time "$tweetle" --input "$work/voice.wav" --output "$work/tweetle.wav" --pitch 6
  time "$harmonette" --input "$work/voice.wav" --output "$work/harmonette.wav" --voices 50,75,120,150
fi
