#!/usr/bin/env bash
# Speaks the test sentences of the voice measurements in a low and a high
# voice (espeak-ng), as mono 16-bit 44100 Hz WAV files:
#   scripts/make-test-speech.sh OUTDIR      writes OUTDIR/low.wav and OUTDIR/high.wav
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
mkdir -p -- "$out"

text="Every morning the old gardener walks along the river, waving at the boats. \
Would you remember to buy some oranges, bread and a few yellow lemons? \
Nobody knew why the violin sounded so warm in the empty hall. \
She sells fresh fish at the harbour every Saturday."

speak() {  # VOICE PITCH NAME
  local raw
  raw=$(mktemp --suffix=.wav)
  espeak-ng -v "$1" -p "$2" -s 150 -w "$raw" -- "$text"
  sox -- "$raw" -r 44100 -c 1 -b 16 "$out/$3.wav"
  rm -f -- "$raw"
}

speak en-us+m3 20 low
speak en-us+f4 75 high
echo "$out/low.wav $out/high.wav"
