#!/usr/bin/env bash
# Voice quality of the classic engine (tweetle's file mode) and the natural
# voice (bench program natural_voice_file) on espeak-ng speech, low and high
# voice, at -12, -6, +6 and +12 semitones, measured by voice-quality.py.
#   scripts/natural-voice-quality.sh [BUILD_DIR] [WORK_DIR] [ENGINES]
# ENGINES: "classic natural" (default), or one of them.
set -euo pipefail

here=$(cd -- "$(dirname -- "$0")" && pwd)
build=${1:-$here/../build}
work=${2:-$(mktemp -d)}
engines=${3:-classic natural}
mkdir -p -- "$work"
[ -f "$work/low.wav" ] || "$here/make-test-speech.sh" "$work" >/dev/null

printf '%-8s %-5s %5s  %9s %8s %9s %7s\n' engine voice shift formantdB within2% medianErr% kept%
for engine in $engines; do
  for voice in low high; do
    for s in -12 -6 6 12; do
      out="$work/$engine-$voice$s.wav"
      if [ "$engine" = classic ]; then
        "$build/voicechanger/tweetle" --input "$work/$voice.wav" --output "$out" --pitch "$s" >/dev/null 2>&1
      else
        sox -- "$work/$voice.wav" -t raw -e signed -b 16 -c 1 - |
          "$build/bench/natural_voice_file" "$s" 44100 |
          sox -t raw -r 44100 -e signed -b 16 -c 1 - -- "$out"
      fi
      /usr/bin/python3 "$here/voice-quality.py" "$work/$voice.wav" "$out" "$s" --json |
        /usr/bin/python3 -c '
import json, sys
r = json.load(sys.stdin)
print("%-8s %-5s %5s  %9.2f %8.1f %9.2f %7.1f" % (sys.argv[1], sys.argv[2], sys.argv[3],
      r["formant_distance_db"], 100 * r["pitch_within_2pct"], 100 * r["pitch_error_median"],
      100 * r["voiced_kept"]))' "$engine" "$voice" "$s"
    done
  done
done
