#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/.

The seeds are real inputs: a short clip made by ffmpeg (FLV with H.264 and
AAC, raw H.264), cut into what each target reads. Run it again after changing
what a target reads; it rewrites only the seed-* files, so inputs the fuzzers
found and saved beside them stay.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error", *args], check=True)


def make_clip(folder):
    """A 0.4 s clip, 64x48 at 25 fps with B-frames, and a mono 8 kHz tone."""
    flv = os.path.join(folder, "clip.flv")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000",
           "-t", "0.4", "-c:v", "libx264", "-preset", "ultrafast", "-g", "5", "-bf", "2", "-pix_fmt", "yuv420p",
           "-x264-params", "no-info=1", "-c:a", "aac", "-b:a", "16k", "-ac", "1", flv)
    mp3 = os.path.join(folder, "tone.flv")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", "0.2", "-c:a", "libmp3lame",
           "-b:a", "32k", mp3)
    h264 = os.path.join(folder, "clip.h264")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "0.2", "-c:v", "libx264", "-preset", "ultrafast",
           "-g", "5", "-bf", "0", "-pix_fmt", "yuv420p", "-x264-params", "no-info=1", "-f", "h264", h264)
    return [open(p, "rb").read() for p in (flv, mp3, h264)]


def flv_tags(flv):
    """(type, timestamp, body) of each tag."""
    tags = []
    at = struct.unpack(">I", flv[5:9])[0] + 4
    while at + 11 <= len(flv):
        kind = flv[at] & 0x1F
        n = int.from_bytes(flv[at + 1:at + 4], "big")
        ts = int.from_bytes(flv[at + 4:at + 7], "big") | flv[at + 7] << 24
        if at + 11 + n + 4 > len(flv):
            break
        tags.append((kind, ts, flv[at + 11:at + 11 + n]))
        at += 11 + n + 4
    return tags


def key_frame_index(flv, shift=0):
    """The reader's index of a file: duration, first audio and video tag
    positions, audio-only flag, then the key frames' positions and times."""
    at = struct.unpack(">I", flv[5:9])[0] + 4
    first = {8: -1, 9: -1}
    positions, times, last = [], [], 0
    while at + 11 <= len(flv):
        kind = flv[at] & 0x1F
        n = int.from_bytes(flv[at + 1:at + 4], "big")
        ts = int.from_bytes(flv[at + 4:at + 7], "big") | flv[at + 7] << 24
        if kind in first and first[kind] < 0:
            first[kind] = at
        if kind == 9 and flv[at + 11] >> 4 == 1 and flv[at + 12] == 1:
            positions.append(at + shift)
            times.append(ts)
        last = max(last, ts)
        at += 11 + n + 4
    out = struct.pack("<iiiBi", last, first[8], first[9], 0, len(positions))
    out += b"".join(struct.pack("<i", p) for p in positions)
    out += struct.pack("<i", len(times)) + b"".join(struct.pack("<i", t) for t in times)
    return out


def nal_units(annexb):
    """The units of an Annex B stream, without their start codes."""
    units, parts = [], annexb.split(b"\x00\x00\x01")
    for p in parts[1:]:
        units.append(p.rstrip(b"\x00"))
    return units


def avcc_units(body):
    """The length-prefixed NAL units of an FLV video tag's body (after its 5-byte header)."""
    units, at = [], 5
    while at + 4 <= len(body):
        n = struct.unpack(">I", body[at:at + 4])[0]
        units.append(body[at + 4:at + 4 + n])
        at += 4 + n
    return units


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def flvpack_chunk(kind_low, payload):
    """One chunk as fuzz_flvpack reads it: a kind byte whose high nibble and the
    next byte give the payload's length (next * 8 + high), then the payload."""
    n = len(payload)
    high = n % 8
    assert n // 8 < 256
    return bytes([high << 4 | kind_low, n // 8]) + payload


def main():
    with tempfile.TemporaryDirectory() as folder:
        flv, mp3flv, annexb = make_clip(folder)
    tags = flv_tags(flv)
    video = [t for t in tags if t[0] == 9]
    audio = [t for t in tags if t[0] == 8]
    script = [t for t in tags if t[0] == 18]

    # fuzz_flvreader: two bytes of index length (little endian), the index, the FLV.
    write("fuzz_flvreader", "clip", b"\0\0" + flv)
    write("fuzz_flvreader", "mp3", b"\0\0" + mp3flv)
    write("fuzz_flvreader", "cut", b"\0\0" + flv[:len(flv) * 2 // 3])
    no_meta = flv[:13] + b"".join(
        bytes([k]) + len(b).to_bytes(3, "big") + (ts & 0xFFFFFF).to_bytes(3, "big") + bytes([ts >> 24, 0, 0, 0]) + b +
        struct.pack(">I", len(b) + 11) for k, ts, b in tags if k != 18)
    write("fuzz_flvreader", "no-metadata", b"\0\0" + no_meta)
    # With the key-frame index the reader keeps beside a file, and with one
    # that no longer matches the file.
    index = key_frame_index(flv)
    write("fuzz_flvreader", "indexed", struct.pack("<H", len(index)) + index + flv)
    stale = key_frame_index(flv, shift=7)
    write("fuzz_flvreader", "stale-index", struct.pack("<H", len(stale)) + stale + flv)

    # fuzz_h264: the raw stream, and its parameter sets and slices one by one.
    units = nal_units(annexb)
    write("fuzz_h264", "stream", annexb)
    names = {7: "sps", 8: "pps", 5: "idr", 1: "slice", 6: "sei"}
    seen = set()
    for u in units:
        kind = names.get(u[0] & 0x1F)
        if kind and kind not in seen:
            seen.add(kind)
            write("fuzz_h264", kind, u)
            write("fuzz_h264", kind + "-startcode", b"\0\0\0\1" + u)

    # fuzz_flvpack: H.264 units (Annex B) and AAC frames, the first with its
    # configuration as extra data, and MP3 frames.
    config = audio[0][2][2:] if audio and audio[0][2][1] == 0 else b"\x15\x88"
    chunks = b""
    for u in units[:6]:
        if len(u) < 2000:
            chunks += flvpack_chunk(0x04, b"\0\0\0\1" + u)
    write("fuzz_flvpack", "h264", chunks)
    aac = flvpack_chunk(0x01, config + b"\0\0")  # 4 bytes: high nibble 4 sets the extra-data bit
    for k, ts, b in audio[1:5]:
        aac += flvpack_chunk(0x01, b[2:])
    write("fuzz_flvpack", "aac", aac)
    mp3 = b"".join(flvpack_chunk(0x02, b[1:]) for k, ts, b in flv_tags(mp3flv) if k == 8)
    write("fuzz_flvpack", "mp3", mp3[:4000])
    write("fuzz_flvpack", "mixed", chunks[:600] + aac + mp3[:400] + flvpack_chunk(0x03, b"\0" * 16))

    # fuzz_transcode: the session's JSON header, an AVC sequence header, AVC
    # NAL units, and a record stream (4-byte timestamp, kind 0 audio / 1 video,
    # 4-byte length, FLV tag body) of the clip.
    write("fuzz_transcode", "header.json",
          json.dumps({"width": 64, "height": 48, "frameRate": 25, "bitRate": 100000}).encode())
    seq = [b for k, ts, b in video if b[1] == 0]
    if seq:
        write("fuzz_transcode", "avc-config", seq[0][5:])
    frames = [b for k, ts, b in video if b[1] == 1]
    if frames:
        write("fuzz_transcode", "avc-units", frames[0][5:])
    records = b""
    for k, ts, b in tags:
        if k in (8, 9):
            records += struct.pack(">IBI", ts, 1 if k == 9 else 0, len(b)) + b
    write("fuzz_transcode", "records", records)

    # fuzz_pullcommand: StartPull bodies.
    bodies = {
        "full": {"url": "rtmp://127.0.0.1:1935/live/cam", "transcode": True, "width": 640, "height": 360,
                 "frameRate": 25, "VbitRate": 800, "SamplingRate": 44100, "AbitRate": 64},
        "copy": {"url": "rtmp://127.0.0.1/live/a b", "transcode": False},
        "audio-only": {"url": "rtmp://127.0.0.1/live/x", "transcode": True, "SamplingRate": 22050, "AbitRate": 32},
        "wrong-types": {"url": 5, "transcode": "yes", "width": "640", "height": -1, "frameRate": 1e20},
    }
    for name, body in bodies.items():
        write("fuzz_pullcommand", name + ".json", json.dumps(body).encode())
    write("fuzz_pullcommand", "unicode.json",
          json.dumps({"url": "rtmp://127.0.0.1/live/\u6444\u50cf\u673a", "width": 320}, ensure_ascii=False).encode())
    write("fuzz_pullcommand", "nested.json", b'{"url":' + b"[" * 64 + b"]" * 64 + b"}")

    # fuzz_tessily: two 4-byte numbers, then the text; its first two NULs
    # split it into section, key and value.
    def tessily(a, b, text):
        return struct.pack("<ii", a, b) + text
    write("fuzz_tessily", "ini", tessily(0, 40, b"[server]\r\nport=1935\r\nname=\xe4\xb8\xbb\xe6\x9c\xba\r\n"
                                               b"[cam]\r\nurl=rtmp://127.0.0.1/live/cam\r\n"))
    write("fuzz_tessily", "ini-key", tessily(3, 7, b"cam\0url\0rtmp://127.0.0.1/live/other\r\n[cam]\r\nurl=x\r\n"))
    write("fuzz_tessily", "list", tessily(-1, 2, b"s\0\0a,b, c\r\n[s]\r\nk=1,2,3\r\nk2 = spaced \r\n"))
    write("fuzz_tessily", "escapes", tessily(5, -3, b"tab\\there \\\"quoted\\\" \\x41\\101 end\\"))
    write("fuzz_tessily", "url", tessily(0, 0, b"a%20b%zz%2+c%E6%91%84&x=1"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
