#!/usr/bin/env python3
"""Click trains for delay measurements, and the delays found in a recording.

  click-delays.py make OUT.raw [--clicks 24] [--spacing 1.0] [--lead 0.5]
      Writes mono signed 16-bit 44100 Hz raw samples: silence, then one
      broadband burst per spacing.
  click-delays.py measure REC.raw [--clicks 24]
      REC.raw is stereo signed 16-bit 44100 Hz: microphone left, speaker
      right, on one clock. Prints the median, p10 and p90 delay from each
      click's onset on the left to the first onset after it on the right.

The burst is 30 ms of noise with a 1 ms rise: a pitch shifter turns a tone
into another tone but noise into noise, and a burst longer than the
stretcher's segments is never skipped whole. Onsets are found on the energy
envelope (0.5 ms frames), each against its own burst's peak, so that a
quieter shifted copy is found as early as a loud one.
"""

import array
import random
import statistics
import sys

from measure_report import report, subcommands

RATE = 44100
FRAME = 22  # 0.5 ms
BURST_MS = 30
RISE_MS = 1


def make(args):
    rng = random.Random(7)
    burst_len = RATE * BURST_MS // 1000
    rise = RATE * RISE_MS // 1000
    burst = []
    for i in range(burst_len):
        gain = min(1.0, (i + 1) / rise, (burst_len - i) / rise)
        burst.append(int(rng.uniform(-1.0, 1.0) * 16000 * gain))
    spacing = int(args.spacing * RATE)
    total = int(args.lead * RATE) + args.clicks * spacing
    samples = array.array("h", bytes(2 * total))
    for k in range(args.clicks):
        start = int(args.lead * RATE) + k * spacing
        samples[start:start + burst_len] = array.array("h", burst)
    if sys.byteorder != "little":
        samples.byteswap()
    with open(args.out, "wb") as f:
        samples.tofile(f)


def envelope(channel):
    """Mean square per frame."""
    n = len(channel) // FRAME
    return [sum(x * x for x in channel[i * FRAME:(i + 1) * FRAME]) / FRAME for i in range(n)]


def onsets(env, threshold, gap_frames):
    """Frames where the envelope first rises above threshold after gap_frames below it."""
    found = []
    quiet = gap_frames
    for i, e in enumerate(env):
        if e >= threshold:
            if quiet >= gap_frames:
                found.append(i)
            quiet = 0
        else:
            quiet += 1
    return found


def first_sample_above(channel, start, end, level):
    for i in range(max(start, 0), min(end, len(channel))):
        if abs(channel[i]) >= level:
            return i
    return None


def measure(args):
    data = array.array("h")
    with open(args.recording, "rb") as f:
        data.frombytes(f.read())
    if sys.byteorder != "little":
        data.byteswap()
    mic = data[0::2]
    speaker = data[1::2]
    mic_env = envelope(mic)
    spk_env = envelope(speaker)
    if not mic_env:
        return report({"error": "empty recording"})

    # The feed is clean: its bursts stand far above silence.
    mic_peak = max(mic_env)
    clicks = onsets(mic_env, mic_peak * 0.05, int(0.2 * RATE / FRAME))
    floor = statistics.median(spk_env) if spk_env else 0.0

    delays = []
    times = []  # each found click's onset on the microphone, seconds into the recording
    missed = 0
    for k, c in enumerate(clicks):
        end = clicks[k + 1] if k + 1 < len(clicks) else len(spk_env)
        window = spk_env[c:end]
        if not window:
            missed += 1
            continue
        peak = max(window)
        # Only a burst that stands clearly above the speaker's own noise counts.
        if peak < max(floor * 100.0, 100.0 ** 2):
            missed += 1
            continue
        i = next(j for j, e in enumerate(window) if e >= peak * 0.1)
        mic_at = first_sample_above(mic, c * FRAME - FRAME, (c + 2) * FRAME, (mic_peak * 0.05) ** 0.5)
        spk_at = first_sample_above(speaker, (c + i) * FRAME - FRAME, (c + i + 2) * FRAME,
                                    (peak * 0.1) ** 0.5 / 2)
        if mic_at is None or spk_at is None or spk_at < mic_at:
            missed += 1
            continue
        delays.append((spk_at - mic_at) * 1000.0 / RATE)
        times.append(mic_at / RATE)

    result = {"clicks": len(clicks), "found": len(delays), "missed": missed,
              "delays": [round(d, 1) for d in delays], "times": [round(t, 3) for t in times]}
    if len(delays) >= 2:
        deciles = statistics.quantiles(delays, n=10, method="inclusive")
        result.update(median=statistics.median(delays), p10=deciles[0], p90=deciles[8])
    elif delays:
        result.update(median=delays[0], p10=delays[0], p90=delays[0])
    if len(clicks) != args.clicks:
        result["error"] = f"{len(clicks)} clicks on the microphone, {args.clicks} played"
    return report(result)


def main():
    parser, sub = subcommands(__doc__)
    m = sub.add_parser("make")
    m.add_argument("out")
    m.add_argument("--clicks", type=int, default=24)
    m.add_argument("--spacing", type=float, default=1.0)
    m.add_argument("--lead", type=float, default=0.5)
    r = sub.add_parser("measure")
    r.add_argument("recording")
    r.add_argument("--clicks", type=int, default=24)
    args = parser.parse_args()
    if args.command == "make":
        make(args)
        return 0
    return measure(args)


if __name__ == "__main__":
    sys.exit(main())
