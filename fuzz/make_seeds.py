#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/TARGET/.

Seeds are small valid inputs and near-valid ones (one field wrong, a size
past the end, a cut picture), so the fuzzer starts next to the interesting
edges. The files are kept in the repository; run this again after changing
it:  python3 fuzz/make_seeds.py
"""

import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
GUID_TAIL = bytes([0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])


def chunk(cid, body, size=None):
    """A RIFF chunk with its pad byte; `size` overrides the size field."""
    head = cid + struct.pack("<I", len(body) if size is None else size)
    return head + body + (b"\0" if len(body) % 2 else b"")


def fmt_body(tag=1, channels=2, rate=8000, bits=16, align=None, extensible=None, valid=None, mask=0, extra=22):
    align = channels * (bits // 8) if align is None else align
    if extensible is None:
        return struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    sub = struct.pack("<H", extensible) + GUID_TAIL
    return struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * align, align, bits, extra,
                       bits if valid is None else valid, mask) + sub


def riff(*chunks, riff_size=None):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body) if riff_size is None else riff_size) + body


def samples(n):
    return bytes((i * 37) & 0xFF for i in range(n))


def wav_seeds():
    return {
        "pcm16_stereo.wav": riff(chunk(b"fmt ", fmt_body()), chunk(b"data", samples(64))),
        "pcm8_mono.wav": riff(chunk(b"fmt ", fmt_body(channels=1, bits=8)), chunk(b"data", samples(33))),
        "pcm24_ext_3ch.wav": riff(chunk(b"fmt ", fmt_body(channels=3, bits=24, extensible=1, mask=0x7)),
                                  chunk(b"data", samples(90))),
        "float32_ext.wav": riff(chunk(b"fmt ", fmt_body(tag=3, channels=2, bits=32, extensible=3, mask=0x3)),
                                chunk(b"data", samples(64))),
        "float32_plain.wav": riff(chunk(b"fmt ", fmt_body(tag=3, channels=1, bits=32)), chunk(b"data", samples(32))),
        "pcm32_valid24.wav": riff(chunk(b"fmt ", fmt_body(channels=2, bits=32, extensible=1, valid=24)),
                                  chunk(b"data", samples(64))),
        "odd_list_chunk.wav": riff(chunk(b"LIST", b"INFOabc"), chunk(b"fmt ", fmt_body(channels=1)),
                                   chunk(b"fact", struct.pack("<I", 16)), chunk(b"data", samples(32))),
        "data_past_end.wav": riff(chunk(b"fmt ", fmt_body()), chunk(b"data", samples(16), size=4000)),
        "data_size_unknown.wav": riff(chunk(b"fmt ", fmt_body()), chunk(b"data", samples(20), size=0xFFFFFFFF),
                                      riff_size=0xFFFFFFFF),
        "odd_payload.wav": riff(chunk(b"fmt ", fmt_body(channels=1, bits=8)), chunk(b"data", samples(7))),
        "partial_frame.wav": riff(chunk(b"fmt ", fmt_body(channels=2, bits=16)), chunk(b"data", samples(10))),
        "data_before_fmt.wav": riff(chunk(b"data", samples(8)), chunk(b"fmt ", fmt_body())),
        "two_fmt.wav": riff(chunk(b"fmt ", fmt_body()), chunk(b"fmt ", fmt_body()), chunk(b"data", samples(8))),
        "fmt_too_short.wav": riff(chunk(b"fmt ", fmt_body()[:14]), chunk(b"data", samples(8))),
        "ext_too_short.wav": riff(chunk(b"fmt ", fmt_body(extensible=1)[:30]), chunk(b"data", samples(8))),
        "ext_bad_guid.wav": riff(chunk(b"fmt ", fmt_body(extensible=1)[:-1] + b"\x72"), chunk(b"data", samples(8))),
        "bad_align.wav": riff(chunk(b"fmt ", fmt_body(align=3)), chunk(b"data", samples(8))),
        "unknown_chunk_past_end.wav": riff(chunk(b"fmt ", fmt_body()), chunk(b"junk", b"", size=0x7FFFFFFF)),
        "no_data.wav": riff(chunk(b"fmt ", fmt_body())),
        "not_wave.wav": b"RIFF\x04\x00\x00\x00AVI ",
        "alaw.wav": riff(chunk(b"fmt ", fmt_body(tag=6, channels=1, bits=8)), chunk(b"data", samples(8))),
    }


def y4m_frame(size, params=b""):
    return b"FRAME" + params + b"\n" + samples(size)


def y4m_seeds():
    h420 = b"YUV4MPEG2 W4 H4 F25:1 Ip A1:1 C420jpeg\n"
    return {
        "420_two_frames.y4m": h420 + y4m_frame(24) * 2,
        "420mpeg2_odd_size.y4m": b"YUV4MPEG2 W3 H3 F30000:1001 C420mpeg2 XYSCSS=420MPEG2\n" + y4m_frame(17),
        "420paldv.y4m": b"YUV4MPEG2 W2 H2 F25:1 It C420paldv\n" + y4m_frame(6),
        "422.y4m": b"YUV4MPEG2 W4 H2 F24:1 Ib C422\n" + y4m_frame(16),
        "444.y4m": b"YUV4MPEG2 W2 H2 F50:1 Im A10:11 C444\n" + y4m_frame(12, b" Ixyz"),
        "mono.y4m": b"YUV4MPEG2 W5 H1 F1:1 Cmono\n" + y4m_frame(5) + y4m_frame(5),
        "default_colour.y4m": b"YUV4MPEG2 W2 H2 F25:1\n" + y4m_frame(6),
        "truncated_frame.y4m": h420 + y4m_frame(24) + y4m_frame(24)[:20],
        "huge_truncated.y4m": b"YUV4MPEG2 W8192 H8192 F25:1 C444\n" + y4m_frame(16),
        "header_only.y4m": h420,
        "no_line_break.y4m": b"YUV4MPEG2 W2 H2 F25:1",
        "bad_frame_line.y4m": h420 + b"FRAMX\n" + samples(24),
        "missing_rate.y4m": b"YUV4MPEG2 W2 H2\n" + y4m_frame(6),
        "zero_width.y4m": b"YUV4MPEG2 W0 H2 F25:1\n",
        "too_large.y4m": b"YUV4MPEG2 W16385 H2 F25:1\n",
        "bad_aspect.y4m": b"YUV4MPEG2 W2 H2 F25:1 A1:0\n",
        "unknown_tag.y4m": b"YUV4MPEG2 W2 H2 F25:1 Z9\n",
        "bad_colour.y4m": b"YUV4MPEG2 W2 H2 F25:1 C420p10\n",
        "double_spaces.y4m": b"YUV4MPEG2  W2   H2 F25:1 \n" + y4m_frame(6),
        "long_frame_line.y4m": h420 + b"FRAME " + b"X" * 1100 + b"\n" + samples(24),
    }


def test_url_seeds():
    urls = [
        "test:tone", "test:bars", "test:tone?freq=1000&rate=44100&channels=1&bits=24&seconds=0.5",
        "test:tone?bits=8&channels=64&seconds=0.001", "test:tone?freq=0.5", "test:tone?freq=30000&rate=48000",
        "test:tone?bits=12", "test:tone?rate=999", "test:tone?seconds=0", "test:tone?seconds=3600.5",
        "test:tone?freq=1e3", "test:tone?frq=1", "test:tone?rate=48000&rate=44100", "test:tone?rate=",
        "test:tone?&&freq=440&", "TEST:Tone", "test:bars?width=64&height=48&rate=30000/1001&seconds=1",
        "test:bars?width=3", "test:bars?rate=0/1", "test:bars?rate=241", "test:bars?rate=1/0",
        "test:bars?width=8192&height=8192&seconds=0.04", "test:bars?seconds=0.001", "test:noise",
        "file:test:tone", "test:bars?rate=25/",
    ]
    return {"url_%02d.txt" % i: u.encode() for i, u in enumerate(urls)}


def platform_text_seeds():
    texts = [
        b"egid:media/dsp/scale#dec", b"egid:a%25b%23c%3Ed#in%23st", b"plain id\0egid:x#y", b"egid:#",
        b"egid:no-hash", b"graph:sub>node:out\0new%3Atype", b"out0:out", b"a:b:c\0%3A",
        b"ftp://user:pa%40ss@host.example:21/dir/file%20name.TXT?x=1&y=2#frag",
        b"file:///C:/media/clip.wav", b"file:///tmp/a%20b.mov\0new path?#", b"C:\\media\\clip.wav",
        b"http://u@h\0secret@:/", b"s:no/authority?q#f\0//double", b"rtsp://[::1]:554/stream",
        b"relative/path/file.tar.gz", b"http://host#frag?notquery", b"%zz%2%41", b"-0x8000000000000000",
        b"9223372036854775807", b" +12 ", b"0x1p-3", b"-inf", b"nan", b"1e308", b"TRUE", b"0xDEADBEEF",
        b"vide", b"ab", b"0a1B", b"01\0key",
    ]
    return {"text_%02d.txt" % i: t for i, t in enumerate(texts)}


def properties_text_seeds():
    texts = [
        b"{}\n",
        b'{\n  "a": 1,\n  "b": -0.0,\n  "c": "x\\"\\x01\\n",\n  "d": \'vide\',\n  "e": <00ff>\n}\n',
        b'{"l": [true, false, [], {}, [1, [2.5e-300]]], "s": {"k": {"": nan}}}',
        b'{"n": 9223372036854775807, "m": -9223372036854775808, "r": 1e+22, "i": -inf}',
        b'{"a": 1, "a": 2}', b'{"a": 1e999}', b'{"a": 99999999999999999999}', b'{"a": [1 2]}',
        b'{"a": "unterminated}', b'{"a": \'abc\'}', b'{"a": <abc>}', b"{\"v\": " + b"[" * 70,
    ]
    return {"text_%02d.txt" % i: t for i, t in enumerate(texts)}


def cli_args_seeds():
    lines = [
        [b"transcode", b"in.wav", b"out.wav"],
        [b"transcode", b"test:tone?seconds=1", b"out.wav", b"--sample-rate", b"44100", b"--channels=2",
         b"--bit-depth", b"24", b"--force", b"--quiet"],
        [b"transcode", b"in.y4m", b"null:", b"--width=64", b"--height", b"48", b"--pixel-format", b"yuv420p",
         b"--max-memory=64M", b"--verbose"],
        [b"transcode", b"a", b"b", b"--max-memory", b"9223372036854775807k"],
        [b"transcode", b"a", b"b", b"c"], [b"transcode", b"a"], [b"transcode", b"", b"b"],
        [b"transcode", b"a", b"b", b"--channels"], [b"transcode", b"a", b"b", b"--channels=0"],
        [b"transcode", b"a", b"b", b"--pixel-format="], [b"transcode", b"a", b"b", b"--unknown"],
        [b"plugins"], [b"plugins", b"x"], [b"help"], [b"--help"], [b"-h"], [b"frobnicate"], [b""],
    ]
    return {"args_%02d.bin" % i: b"\0".join(a) for i, a in enumerate(lines)}


def exporters_seeds():
    """Stream parameters as the exporters target decodes them: a kind byte
    (0 WAV, 1 Y4M, 2 container), the parameters, then payload."""
    pay = samples(24)
    return {
        # WAV: table rate 44100, 2 channels, table 16 bits, "int", no mask,
        # nothing pinned, two frames of whole sample frames.
        "wav_pcm16.bin": bytes([0, 1, 1, 2, 1, 1, 0, 0, 0, 2, 3, 4]) + pay,
        # 32-bit float, a mask, bit depth pinned to the same value.
        "wav_float_mask.bin": bytes([0, 1, 2, 1, 1, 3, 2, 1, 0x03, 0, 0, 0, 0x0C, 1, 2]) + pay,
        # 3 channels of 24 bits, a frame a byte longer than whole samples.
        "wav_partial.bin": bytes([0, 1, 0, 3, 1, 2, 0, 0, 0, 1, 0x82]) + pay,
        # A raw rate of 0, 0 bits: refused.
        "wav_refused.bin": bytes([0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1]),
        # Y4M: 4x4 yuv420p at 25:1, an aspect, progressive, two pictures.
        "y4m_420.bin": bytes([1, 0, 4, 4, 0, 0x09, 0, 0, 1, 1, 0, 1, 0, 1, 1, 2, 0, 0]) + pay,
        # 3x3 gray from a real rate, a picture one byte short.
        "y4m_gray_short.bin": bytes([1, 0, 3, 3, 3, 0x14, 50, 1, 0, 0, 0, 1, 0x80]) + pay,
        # No rate at all: refused.
        "y4m_no_rate.bin": bytes([1, 0, 2, 2, 2, 0, 0, 0, 0, 1, 0]),
        # Container: mkv, raw PCM 16-bit stereo, two frames.
        "mkv_pcm.bin": bytes([2, 0, 0, 0, 1, 1, 1, 1, 2, 3, 5]) + pay,
        # flac container, FLAC-encoded audio.
        "flac_encoded.bin": bytes([2, 3, 0, 0, 2, 1, 1, 1, 2, 7, 9]) + pay,
        # mkv with FFV1 video and PCM audio.
        "mkv_ffv1_pcm.bin": bytes([2, 0, 0, 3, 5, 0, 0, 1, 1, 4, 4, 4, 0, 2]) + pay,
        # ogg with a PCM codec configured: refused by the configuration.
        "ogg_pcm_refused.bin": bytes([2, 4, 4, 0, 1, 0, 0, 1, 1, 2]) + pay,
        # wav container, an empty stream.
        "wav_container_empty.bin": bytes([2, 2, 0, 0, 1, 0, 0, 1, 0]),
    }


def transcode_seeds():
    """Four option bytes (output, input name, option flags, option values)
    and a small input file."""
    wav = wav_seeds()
    y4m = y4m_seeds()
    files = [
        (bytes([1, 0, 0, 0]), wav["pcm16_stereo.wav"]),
        (bytes([0, 0, 0, 0]), wav["pcm24_ext_3ch.wav"]),
        (bytes([1, 0x80, 0, 0]), wav["float32_ext.wav"]),
        (bytes([1, 0, 0x07, 0x15]), wav["pcm8_mono.wav"]),
        (bytes([0x81, 3, 0, 0]), wav["odd_payload.wav"]),
        (bytes([1, 0, 0, 0]), wav["data_past_end.wav"]),
        (bytes([2, 1, 0, 0]), y4m["420_two_frames.y4m"]),
        (bytes([2, 1, 0x38, 0x01]), y4m["444.y4m"]),
        (bytes([0x42, 1, 0, 0]), y4m["mono.y4m"]),
        (bytes([2, 0x81, 0, 0]), y4m["truncated_frame.y4m"]),
        (bytes([1, 1, 0, 0]), y4m["420_two_frames.y4m"]),
        (bytes([2, 2, 0, 0]), y4m["422.y4m"]),
        (bytes([0, 3, 0, 0]), b"not a media file"),
    ]
    return {"transcode_%02d.bin" % i: head + body for i, (head, body) in enumerate(files)}


def main():
    for target, seeds in [("wav", wav_seeds()), ("y4m", y4m_seeds()), ("test_url", test_url_seeds()),
                          ("platform_text", platform_text_seeds()), ("properties_text", properties_text_seeds()),
                          ("cli_args", cli_args_seeds()), ("exporters", exporters_seeds()),
                          ("transcode", transcode_seeds())]:
        folder = os.path.join(HERE, "corpus", target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, content in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        print("%s: %d seeds" % (target, len(seeds)))


if __name__ == "__main__":
    main()
