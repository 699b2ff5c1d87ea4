#!/usr/bin/env python3
"""SNR of a mono 24-bit (or 16-bit) PCM WAV holding a pure tone: the tone is
fitted by least squares (amplitude and phase at the given frequency) and the
residual counts as noise.  Usage: snr.py FILE FREQ [SECONDS]"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'lib'))
from wav_check import read_wav  # noqa: E402


def main():
    path, freq = sys.argv[1], float(sys.argv[2])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
    channels, rate, bits, payload = read_wav(path)
    width = bits // 8
    block = width * channels
    count = min(len(payload) // block, int(rate * seconds))
    skip = rate // 10  # leave out the filters' start
    samples = []
    for i in range(skip, count):
        raw = payload[i * block:i * block + width]
        value = int.from_bytes(raw, 'little', signed=True)
        samples.append(value / float(1 << (bits - 1)))
    w = 2 * math.pi * freq / rate
    sc = ss = cc = xs = xc = 0.0
    for n, x in enumerate(samples, start=skip):
        s, c = math.sin(w * n), math.cos(w * n)
        ss += s * s; cc += c * c; sc += s * c; xs += x * s; xc += x * c
    det = ss * cc - sc * sc
    a = (xs * cc - xc * sc) / det
    b = (xc * ss - xs * sc) / det
    signal = noise = 0.0
    for n, x in enumerate(samples, start=skip):
        fit = a * math.sin(w * n) + b * math.cos(w * n)
        signal += fit * fit
        noise += (x - fit) ** 2
    print(f"{path}: {rate} Hz, {channels} channel(s), {bits} bits: SNR {10 * math.log10(signal / noise):.1f} dB")


if __name__ == '__main__':
    main()
