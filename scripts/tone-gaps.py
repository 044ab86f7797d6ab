#!/usr/bin/env python3
"""A long tone for gap measurements, and the gaps found in a recording.

  tone-gaps.py make OUT.raw --seconds N [--hz 440]
      Writes mono signed 16-bit 44100 Hz raw samples: half a second of
      silence, then N seconds of a sine at half of full scale.
  tone-gaps.py measure REC.raw
      REC.raw is stereo signed 16-bit 44100 Hz: microphone left, speaker
      right, on one clock. Prints, as JSON, the gaps at the speaker while
      the tone plays: stretches of at least 2 ms whose peak level falls
      below a quarter of the speaker's usual level, with the microphone's own gaps
      (the feeding client's, not the program's) counted apart.

A pitch shifter turns the tone into another steady tone, so any dip in its
1 ms level envelope is sound that did not arrive in time.
"""

import sys

import numpy as np

from measure_report import report, subcommands

RATE = 44100
FRAME = 44  # 1 ms
SETTLE_S = 1.0  # after the onset, and before the end, the level may still move
MIN_GAP_FRAMES = 2


def make(args):
    n = int(args.seconds * RATE)
    t = np.arange(n) / RATE
    tone = 0.5 * 32767 * np.sin(2 * np.pi * args.hz * t)
    fade = int(0.01 * RATE)
    tone[:fade] *= np.linspace(0, 1, fade)
    tone[-fade:] *= np.linspace(1, 0, fade)
    out = np.concatenate([np.zeros(RATE // 2), tone]).astype("<i2")
    out.tofile(args.out)
    return 0


def levels(channel):
    """Peak magnitude per 1 ms frame: unlike the mean square, it stays near
    the tone's amplitude in a frame shorter than the tone's period."""
    n = len(channel) // FRAME
    frames = channel[:n * FRAME].astype(np.float64).reshape(n, FRAME)
    return np.abs(frames).max(axis=1)


def gaps(level, start, end):
    """(first frame, length in frames) of each run below a quarter of the median level."""
    span = level[start:end]
    if len(span) == 0:
        return [], 0.0
    usual = float(np.median(span))
    low = span < usual / 4
    found = []
    run = 0
    for i, quiet in enumerate(low):
        if quiet:
            run += 1
            continue
        if run >= MIN_GAP_FRAMES:
            found.append((start + i - run, run))
        run = 0
    if run >= MIN_GAP_FRAMES:
        found.append((start + len(low) - run, run))
    return found, usual


def on_span(level, threshold):
    """First and one-past-last frame above threshold."""
    above = np.nonzero(level > threshold)[0]
    if len(above) == 0:
        return None
    return int(above[0]), int(above[-1]) + 1


def measure(args):
    data = np.fromfile(args.recording, dtype="<i2")
    if len(data) < 2 * RATE:
        return report({"error": "recording too short"})
    mic = levels(data[0::2])
    speaker = levels(data[1::2])
    settle = int(SETTLE_S * 1000)
    mic_span = on_span(mic, 0.05 * mic.max())
    spk_span = on_span(speaker, 0.05 * speaker.max()) if speaker.max() > 0 else None
    if mic_span is None:
        return report({"error": "no tone on the microphone"})
    if spk_span is None:
        return report({"error": "no sound at the speaker"})
    mic_gaps, _ = gaps(mic, mic_span[0] + settle, mic_span[1] - settle)
    spk_gaps, usual = gaps(speaker, spk_span[0] + settle, min(spk_span[1], mic_span[1]) - settle)
    lengths = [n for _, n in spk_gaps]
    result = {
        "seconds": round((mic_span[1] - mic_span[0]) / 1000, 1),
        "speaker_gaps": len(spk_gaps),
        "speaker_gap_ms": {"total": sum(lengths), "longest": max(lengths, default=0)},
        "speaker_gap_times_s": [round(f / 1000, 2) for f, _ in spk_gaps[:20]],
        "microphone_gaps": len(mic_gaps),
        "speaker_level": round(usual / 32767, 3),
    }
    return report(result)


def main():
    parser, sub = subcommands(__doc__)
    m = sub.add_parser("make")
    m.add_argument("out")
    m.add_argument("--seconds", type=float, required=True)
    m.add_argument("--hz", type=float, default=440.0)
    r = sub.add_parser("measure")
    r.add_argument("recording")
    args = parser.parse_args()
    return make(args) if args.command == "make" else measure(args)


if __name__ == "__main__":
    sys.exit(main())
