#!/usr/bin/env bash
# Times the file runs of both programs against sox's pitch effect on the same
# ten-minute 16-bit mono 44100 Hz voice-like file, whole processes included
# (start, reading, writing). The commands run by turns, round after round, so
# that each round sees the same machine; the medians and tweetle's speed
# against sox are printed. The goal: tweetle at least 10 times as fast as
# `sox IN OUT pitch 600`, on a quiet machine and on a busy one.
#   bench/file-speed.sh [BUILD_DIR] [MINUTES]     (defaults: build, 10)
#   RUNS=N    rounds (default 5)
#   BUSY=N    N processes spinning beside the runs, to measure on a busy machine
#             (default 0: the machine as it is; `uptime` shows how busy it was)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
minutes=${2:-10}
runs=${RUNS:-5}
busy=${BUSY:-0}
for n in "$minutes" "$runs" "$busy"; do
  case "$n" in
    ''|*[!0-9]*) echo "usage: [RUNS=N] [BUSY=N] $0 [BUILD_DIR] [MINUTES]" >&2; exit 2 ;;
  esac
done
tweetle=$build/voicechanger/tweetle
harmonette=$build/chorus/harmonette
for p in "$tweetle" "$harmonette"; do
  [ -x "$p" ] || { echo "file-speed.sh: $p is not built" >&2; exit 2; }
done
command -v sox >/dev/null || { echo "file-speed.sh: sox is needed" >&2; exit 2; }

work=$(mktemp -d)
spinners=()
cleanup() {
  for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# A gliding tone with a tremolo over pink noise: something for the overlap
# search to work on, like a voice.
sox -n -r 44100 -b 16 -c 1 "$work/voice.wav" synth "$((minutes * 60))" sine 120:480 pinknoise \
  remix - tremolo 4 50 gain -n -6
soxi "$work/voice.wav" | grep -E 'Duration|Sample Rate|Precision'

for ((i = 0; i < busy; i++)); do
  (while :; do :; done) &
  spinners+=($!)
done

names=("sox pitch 600" "tweetle --pitch 6" "harmonette (4 voices)" "harmonette --keep-rate")
commands=(
  "sox $work/voice.wav $work/sox.wav pitch 600"
  "$tweetle --input $work/voice.wav --output $work/tweetle.wav --pitch 6"
  "$harmonette --input $work/voice.wav --output $work/harmonette.wav --voices 50,75,120,150"
  "$harmonette --input $work/voice.wav --output $work/harmonette-44k.wav --voices 50,75,120,150 --keep-rate"
)
# One warm-up round fills the page cache and the dynamic loader's.
for c in "${commands[@]}"; do $c; done
declare -A times
TIMEFORMAT=%R
for ((r = 0; r < runs; r++)); do
  for i in "${!commands[@]}"; do
    # The command's own words (no shell between), bash's clock around it.
    t=$( { time ${commands[$i]} 2>/dev/null; } 2>&1 )
    times[$i]+="$t "
  done
done
echo "load while measuring: $(cut -d' ' -f1-3 /proc/loadavg) ($busy spinning beside, $(nproc) cores)"
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
sox_median=$(echo "${times[0]}" | median)
for i in "${!commands[@]}"; do
  m=$(echo "${times[$i]}" | median)
  printf '%-24s median %6.3f s  (%s)  %5.1fx sox\n' "${names[$i]}" "$m" "${times[$i]% }" \
    "$(awk -v s="$sox_median" -v m="$m" 'BEGIN { print s / m }')"
done
