#!/usr/bin/env python3
"""Checks that a lossless output holds exactly the samples of a WAV input.

    bench/lib/same_samples.py INPUT.wav OUTPUT

A WAV output is read as it is; any other is decoded with ffmpeg to the
input's sample layout. Exits 1, saying what differs, when the sample counts
or the samples differ.
"""
import subprocess
import sys
import wave


def wav_samples(path):
    with wave.open(path, "rb") as w:
        return w.getnchannels(), w.getsampwidth(), w.readframes(w.getnframes())


def decoded_samples(path, channels, width):
    layout = {1: "u8", 2: "s16le", 3: "s24le", 4: "s32le"}[width]
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", layout, "-ac", str(channels), "-"],
                          check=True, stdout=subprocess.PIPE).stdout


def main():
    reference, output = sys.argv[1], sys.argv[2]
    channels, width, expected = wav_samples(reference)
    if output.lower().endswith(".wav"):
        out_channels, out_width, got = wav_samples(output)
        if (out_channels, out_width) != (channels, width):
            sys.exit(f"{output}: {out_channels} channels of {out_width} bytes, not {channels} of {width}")
    else:
        got = decoded_samples(output, channels, width)
    frame = channels * width
    if len(got) != len(expected):
        sys.exit(f"{output}: {len(got) // frame} sample frames, not {len(expected) // frame}")
    if got != expected:
        sys.exit(f"{output}: the samples differ from {reference}'s")


if __name__ == "__main__":
    main()
