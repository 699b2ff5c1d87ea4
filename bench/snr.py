#!/usr/bin/env python3
"""SNR of a mono 24-bit (or 16-bit) PCM WAV holding a pure tone: the tone is
fitted by least squares (amplitude and phase at the given frequency) and the
residual counts as noise.  Usage: snr.py FILE FREQ [SECONDS]"""
import math
import struct
import sys


def read_wav(path):
    with open(path, 'rb') as f:
        data = f.read()
    pos, fmt, payload = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b'fmt ':
            fmt = struct.unpack('<HHIIHH', body[:16])
        elif cid == b'data':
            payload = body
        pos += 8 + size + (size & 1)
    return fmt, payload


def main():
    path, freq = sys.argv[1], float(sys.argv[2])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
    (tag, channels, rate, _, block, bits), payload = read_wav(path)
    width = bits // 8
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
