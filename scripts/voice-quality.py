#!/usr/bin/python3
"""How well a pitch shifter kept a voice: pitch, formants and smoothness.

  voice-quality.py IN.wav OUT.wav SEMITONES [--json]

IN is the voice, OUT the same voice shifted by SEMITONES (16-bit PCM WAV, the
same rate; several channels are averaged). OUT is first aligned to IN by the
cross-correlation of their 1 ms energy envelopes, so that a shifter's delay
does not count. Then both are cut into 40 ms frames every 10 ms. A frame is
voiced when its normalised autocorrelation has a peak of at least 0.6 at a
lag of 50-600 Hz; its pitch is that lag, refined by a parabola through the
peak. On frames voiced in both files:

  pitch error       |f_out / f_in / 2^(s/12) - 1|
  formant distance  RMS difference in dB, over 300-4000 Hz, of the two
                    frames' spectral envelopes (Hann window, log magnitude,
                    cepstrum kept up to 2.5 ms), each relative to its own mean

Printed: the medians, the share of frames whose pitch is within 2 % and the
share of IN's voiced frames that are voiced in OUT too (a rough or garbled
voice loses them).

Where a lag and its double both reach the peak (within 5 %), the shorter one
is the pitch: a strictly periodic frame correlates as well at two periods as
at one, and taking the longer would count a correct shift as an octave error.
"""

import argparse
import json
import sys
import wave

import numpy as np

FRAME_S = 0.040
HOP_S = 0.010
VOICED = 0.6
F_LO, F_HI = 50.0, 600.0
BAND = (300.0, 4000.0)
LIFTER_S = 0.0025
ENVELOPE_S = 0.001
MAX_ALIGN_S = 1.0
OCTAVE_TIE = 0.95


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            sys.exit(f"{path}: only 16-bit PCM is read")
        rate = w.getframerate()
        channels = w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
    if channels > 1:
        data = data.reshape(-1, channels).mean(axis=1)
    return data / 32768.0, rate


def energy_envelope(x, n):
    frames = len(x) // n
    return (x[: frames * n].reshape(frames, n) ** 2).sum(axis=1)


def align(x, y, rate):
    """Delay of y behind x in samples, from the 1 ms energy envelopes."""
    n = max(1, int(round(rate * ENVELOPE_S)))
    ex = energy_envelope(x, n)
    ey = energy_envelope(y, n)
    ex = ex - ex.mean()
    ey = ey - ey.mean()
    size = 1
    while size < len(ex) + len(ey):
        size *= 2
    c = np.fft.irfft(np.fft.rfft(ey, size) * np.conj(np.fft.rfft(ex, size)), size)
    limit = int(MAX_ALIGN_S / ENVELOPE_S)
    lags = np.concatenate([np.arange(0, limit + 1), np.arange(-limit, 0)])
    values = np.concatenate([c[: limit + 1], c[size - limit:]])
    return int(lags[int(np.argmax(values))]) * n


def frame_pitch(frame, rate):
    """(voiced, f0) from the normalised autocorrelation of one frame."""
    n = len(frame)
    lo = int(rate / F_HI)
    hi = min(int(rate / F_LO) + 1, n - 2)
    x = frame - frame.mean()
    size = 1
    while size < 2 * n:
        size *= 2
    spectrum = np.fft.rfft(x, size)
    r = np.fft.irfft(spectrum * np.conj(spectrum), size)[: hi + 2]
    # Energies of the two overlapping parts at each lag.
    sq = np.concatenate([[0.0], np.cumsum(x * x)])
    lags = np.arange(0, hi + 2)
    e_head = sq[n - lags]
    e_tail = sq[n] - sq[lags]
    with np.errstate(divide="ignore", invalid="ignore"):
        nr = np.where(e_head * e_tail > 0.0, r / np.sqrt(e_head * e_tail), 0.0)
    seg = nr[lo: hi + 1]
    if len(seg) < 3:
        return False, 0.0
    peaks = [i for i in range(1, len(seg) - 1) if seg[i] >= seg[i - 1] and seg[i] > seg[i + 1]]
    if not peaks:
        return False, 0.0
    best = max(peaks, key=lambda i: seg[i])
    if seg[best] < VOICED:
        return False, 0.0
    # The shortest lag that is as good as the best one (octave tie).
    for i in peaks:
        if seg[i] >= OCTAVE_TIE * seg[best]:
            best = i
            break
    k = best + lo
    a, b, c = nr[k - 1], nr[k], nr[k + 1]
    denom = a - 2.0 * b + c
    shift = 0.5 * (a - c) / denom if denom != 0.0 else 0.0
    shift = max(-0.5, min(0.5, shift))
    return True, rate / (k + shift)


def envelope_db(frame, rate):
    n = len(frame)
    size = 1
    while size < n:
        size *= 2
    size *= 2
    w = np.hanning(n)
    mag = np.abs(np.fft.rfft(frame * w, size))
    log_mag = 20.0 * np.log10(mag + 1e-9)
    cep = np.fft.irfft(log_mag, size)
    keep = int(LIFTER_S * rate)
    lifter = np.zeros(size)
    lifter[: keep + 1] = 1.0
    lifter[size - keep:] = 1.0
    smooth = np.fft.rfft(cep * lifter, size).real
    freqs = np.arange(len(smooth)) * rate / size
    band = (freqs >= BAND[0]) & (freqs <= BAND[1])
    env = smooth[band]
    return env - env.mean()


def measure(x, y, rate, semitones):
    delay = align(x, y, rate)
    if delay > 0:
        y = y[delay:]
    elif delay < 0:
        y = np.concatenate([np.zeros(-delay), y])
    frame = int(round(FRAME_S * rate))
    hop = int(round(HOP_S * rate))
    count = (min(len(x), len(y)) - frame) // hop + 1
    ratio = 2.0 ** (semitones / 12.0)
    voiced_in = 0
    kept = 0
    errors = []
    distances = []
    for i in range(max(0, count)):
        a = x[i * hop: i * hop + frame]
        b = y[i * hop: i * hop + frame]
        vin, fin = frame_pitch(a, rate)
        if not vin:
            continue
        voiced_in += 1
        vout, fout = frame_pitch(b, rate)
        if not vout:
            continue
        kept += 1
        errors.append(abs(fout / fin / ratio - 1.0))
        distances.append(float(np.sqrt(np.mean((envelope_db(a, rate) - envelope_db(b, rate)) ** 2))))
    errors = np.array(errors)
    return {
        "delay_ms": 1000.0 * delay / rate,
        "voiced_frames_in": voiced_in,
        "voiced_frames_both": kept,
        "voiced_kept": kept / voiced_in if voiced_in else 0.0,
        "formant_distance_db": float(np.median(distances)) if distances else float("nan"),
        "pitch_error_median": float(np.median(errors)) if len(errors) else float("nan"),
        "pitch_within_2pct": float(np.mean(errors <= 0.02)) if len(errors) else 0.0,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("semitones", type=float)
    parser.add_argument("--json", action="store_true", help="print one JSON object")
    args = parser.parse_args()
    x, rate_x = read_wav(args.input)
    y, rate_y = read_wav(args.output)
    if rate_x != rate_y:
        sys.exit(f"rates differ: {rate_x} and {rate_y}")
    result = measure(x, y, rate_x, args.semitones)
    if args.json:
        print(json.dumps(result))
        return
    print(f"alignment              {result['delay_ms']:.1f} ms")
    print(f"voiced frames          {result['voiced_frames_in']} in, {result['voiced_frames_both']} in both")
    print(f"voiced kept            {100.0 * result['voiced_kept']:.1f} %")
    print(f"formant distance       {result['formant_distance_db']:.2f} dB (median)")
    print(f"pitch error            {100.0 * result['pitch_error_median']:.2f} % (median)")
    print(f"pitch within 2 %       {100.0 * result['pitch_within_2pct']:.1f} %")


if __name__ == "__main__":
    main()
