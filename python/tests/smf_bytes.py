"""Small builders of Standard MIDI File bytes for the tests, those of tests/smf_bytes.h."""

import struct


def be16(v):
    return struct.pack(">H", v & 0xFFFF)


def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def header_chunk(file_format, ntracks, division, length=6):
    """"MThd" with the three fields; the length field is 6 unless a test needs another."""
    return b"MThd" + be32(length) + be16(file_format) + be16(ntracks) + be16(division)


def track_chunk(events):
    """"MTrk" with the length of the events it holds."""
    return b"MTrk" + be32(len(events)) + events


def smf(file_format, division, tracks):
    """A whole file: a header announcing the tracks given, then the tracks."""
    return header_chunk(file_format, len(tracks), division) + b"".join(track_chunk(t) for t in tracks)


END_OF_TRACK = bytes([0x00, 0xFF, 0x2F, 0x00])
NOTE_ON = bytes([0x00, 0x90, 0x3C, 0x40])


def riff_chunk(tag, body, length=None):
    """A RIFF chunk: its tag, its little-endian length (the body's unless given), the body, and
    the pad byte after an odd length (none when the length is given)."""
    if length is not None:
        return tag + le32(length) + body
    return tag + le32(len(body)) + body + (b"\0" if len(body) % 2 else b"")


def riff_file(form, chunks):
    return b"RIFF" + le32(4 + len(chunks)) + form + chunks


def rmid(smf_bytes):
    """An RMID file of a Standard MIDI File, with an INFO list before its data chunk and one after."""
    info = riff_chunk(b"LIST", b"INFO" + riff_chunk(b"INAM", b"Song\0"))
    return riff_file(b"RMID", info + riff_chunk(b"data", smf_bytes) + info)


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def on(delta, channel, key, velocity):
    return vlq(delta) + bytes([0x90 | (channel - 1), key, velocity])


def off(delta, channel, key, velocity=64):
    return vlq(delta) + bytes([0x80 | (channel - 1), key, velocity])


def tempo(delta, microseconds):
    return vlq(delta) + bytes([0xFF, 0x51, 0x03]) + microseconds.to_bytes(3, "big")


def signature(delta, numerator, power, clocks=24, thirty_seconds=8):
    return vlq(delta) + bytes([0xFF, 0x58, 0x04, numerator, power, clocks, thirty_seconds])


def meta(delta, kind, data):
    return vlq(delta) + bytes([0xFF, kind]) + vlq(len(data)) + data
