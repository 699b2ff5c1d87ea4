#!/usr/bin/env python3
"""Checks of a WAV output for the benchmarks.

    wav_check.py samples FILE RATE CHANNELS BITS COUNT   the layout and the number of sample frames
    wav_check.py same FILE REFERENCE                     the same layout and sample bytes

Exits 1 with what differs."""
import struct
import sys


def read_wav(path):
    """(channels, rate, bits, payload) of a PCM WAV file."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        sys.exit(f"{path}: not a WAV file")
    pos, fmt, payload = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b'fmt ':
            fmt = struct.unpack('<HHIIHH', body[:16])
        elif cid == b'data':
            payload = body
        pos += 8 + size + (size & 1)
    if fmt is None or payload is None:
        sys.exit(f"{path}: no fmt or data chunk")
    _, channels, rate, _, _, bits = fmt
    return channels, rate, bits, payload


def main():
    if len(sys.argv) == 7 and sys.argv[1] == 'samples':
        channels, rate, bits, payload = read_wav(sys.argv[2])
        want = tuple(int(v) for v in sys.argv[3:7])
        got = (rate, channels, bits, len(payload) // (channels * bits // 8))
        if got != want:
            sys.exit(f"{sys.argv[2]}: {got} (rate, channels, bits, sample frames), not {want}")
        return
    if len(sys.argv) == 4 and sys.argv[1] == 'same':
        a, b = read_wav(sys.argv[2]), read_wav(sys.argv[3])
        if a[:3] != b[:3] or a[3] != b[3]:
            sys.exit(f"{sys.argv[2]}: the samples differ from {sys.argv[3]}")
        return
    sys.exit(__doc__)


if __name__ == '__main__':
    main()
