#!/usr/bin/python3
"""Cross-checks midilist against an independent decoder of Standard MIDI Files.

Every file is read twice: once through midilist's listing (default flags) and once through
mido (Debian's python3-mido, clip=False). Both readings become per-track lists of events
(absolute tick, kind, channel, values, payload bytes, meta type and data) and are compared
event by event. The ways in which mido reports an event differently from the listing are
turned into one common form in one place (COMMON_FORMS below); nothing else is taken as
equal. Files that one of the two readers refuses, or reads differently because the file is
damaged, are listed in KNOWN_DIFFERENCES with the bytes that cause it.

  mido_crosscheck.py --midilist BIN --corpus DIR   list and compare every .mid under DIR
  mido_crosscheck.py --compare LISTING FILE.mid    compare a saved listing with a file
"""

import argparse
import os
import re
import subprocess
import sys

try:
    import mido
except ImportError:  # the checker needs the interpreter that has Debian's packages
    sys.exit("mido_crosscheck: cannot import mido (%s); install python3-mido with tools/setup.sh"
             % sys.executable)


# ---- Reading the listing --------------------------------------------------------------------

class ListingError(Exception):
    """A line that is not a line of midilist's listing."""


class Reading:
    """What one reader made of a file: header (format, division), tracks of (tick, event)
    pairs in file order, and the report it stopped with (None when it read the whole file)."""

    def __init__(self, header=None, tracks=None, error=None):
        self.header = header
        self.tracks = tracks if tracks is not None else []
        self.error = error


def signed(value, bits):
    """The two's-complement reading of an unsigned value of the given width."""
    return value - (1 << bits) if value >= 1 << (bits - 1) else value


NUMBER = r"(-?(?:0|[1-9][0-9]*))"
HEX_PAYLOAD = r"((?: [0-9a-f]{2})*)"
QUOTED = r'"(.*)"'

# The printed form of every byte between the quotes of a text meta line; the parser accepts
# only these forms, so a text that the listing would have printed otherwise is refused.
QUOTED_FORMS = {0x00: "\\0", 0x0A: "\\n", 0x0D: "\\r", 0x22: '\\"', 0x5C: "\\\\"}
for _byte in range(256):
    if _byte not in QUOTED_FORMS:
        QUOTED_FORMS[_byte] = chr(_byte) if 0x20 <= _byte <= 0x7E else "\\x%02x" % _byte
QUOTED_BYTES = {form: byte for byte, form in QUOTED_FORMS.items()}
QUOTED_TOKEN = re.compile(r'\\x[0-9a-f]{2}|\\.|[^\\"]')

# Labels of the quoted text metas, by type; type 3 reads SeqName in the first track only.
TEXT_LABELS = {"Text": 1, "Copyright": 2, "TrkName": 3, "SeqName": 3, "InstrName": 4,
               "Lyric": 5, "Marker": 6, "Cue": 7, "Unrec": 8}


def unquote(text):
    """The bytes of a quoted text, from its printed form between the quotes."""
    tokens = QUOTED_TOKEN.findall(text)
    if "".join(tokens) != text:
        raise ListingError("a quote or a lone backslash inside the text")
    try:
        return bytes(QUOTED_BYTES[token] for token in tokens)
    except KeyError as error:
        raise ListingError("%s is not how the listing prints that byte" % error.args[0]) from None


def hex_bytes(text):
    return bytes(int(pair, 16) for pair in text.split())


def text_meta(track_index, label, text):
    if label.startswith("0x"):
        meta_type = int(label[2:], 16)
        if not 9 <= meta_type <= 15:
            raise ListingError("a quoted meta line of type %d" % meta_type)
    elif label in TEXT_LABELS:
        meta_type = TEXT_LABELS[label]
        if (label == "SeqName" and track_index != 0) or (label == "TrkName" and track_index == 0):
            raise ListingError("%s in track %d" % (label, track_index + 1))
    else:
        raise ListingError("no text meta is labelled %s" % label)
    return ("text", meta_type, unquote(text))


def channel(text):
    number = int(text)
    if not 1 <= number <= 16:
        raise ListingError("channel %d" % number)
    return number - 1  # printed as 1..16


def sysex_message(text):
    payload = hex_bytes(text)
    if payload[:1] != b"\xf0":
        raise ListingError("a SysEx line that does not begin with f0")
    return ("sysex", payload)


# Every event line after its time: a pattern and what its fields mean. The listing's own
# reading of each event, as exact as the line is; COMMON_FORMS works on these tuples.
EVENT_LINES = [
    (r"On ch=%s n=%s v=%s" % (NUMBER, NUMBER, NUMBER),
     lambda t, c, k, v: ("note_on", channel(c), int(k), int(v))),
    (r"Off ch=%s n=%s v=%s" % (NUMBER, NUMBER, NUMBER),
     lambda t, c, k, v: ("note_off", channel(c), int(k), int(v))),
    (r"PoPr ch=%s n=%s v=%s" % (NUMBER, NUMBER, NUMBER),
     lambda t, c, k, v: ("polytouch", channel(c), int(k), int(v))),
    (r"Par ch=%s c=%s v=%s" % (NUMBER, NUMBER, NUMBER),
     lambda t, c, n, v: ("control_change", channel(c), int(n), int(v))),
    (r"Pb ch=%s v=%s" % (NUMBER, NUMBER), lambda t, c, v: ("pitchwheel", channel(c), int(v))),
    (r"PrCh ch=%s p=%s" % (NUMBER, NUMBER), lambda t, c, p: ("program_change", channel(c), int(p))),
    (r"ChPr ch=%s v=%s" % (NUMBER, NUMBER), lambda t, c, v: ("aftertouch", channel(c), int(v))),
    (r"SysEx" + HEX_PAYLOAD, lambda t, b: sysex_message(b)),
    (r"Arb" + HEX_PAYLOAD, lambda t, b: ("packet", hex_bytes(b))),
    (r"SeqSpec" + HEX_PAYLOAD, lambda t, b: ("sequencer_specific", hex_bytes(b))),
    (r"Meta 0x([0-9a-f]{2})" + HEX_PAYLOAD, lambda t, m, b: ("meta", int(m, 16), hex_bytes(b))),
    (r"Meta (\w+) " + QUOTED, text_meta),
    (r"SeqNr " + NUMBER, lambda t, n: ("sequence_number", int(n))),
    (r"Meta TrkEnd", lambda t: ("end_of_track",)),
    (r"KeySig %s (major|minor)" % NUMBER, lambda t, sf, mode: ("key_signature", int(sf), mode)),
    (r"Tempo " + NUMBER, lambda t, n: ("set_tempo", int(n))),
    (r"TimeSig %s/%s %s %s" % ((NUMBER,) * 4),
     lambda t, *fields: ("time_signature",) + tuple(int(f) for f in fields)),
    (r"SMPTE %s %s %s %s %s" % ((NUMBER,) * 5),
     lambda t, *fields: ("smpte_offset",) + tuple(int(f) for f in fields)),
]
EVENT_LINES = [(re.compile(pattern + r"\Z", re.DOTALL), event) for pattern, event in EVENT_LINES]
EVENT_LINE = re.compile(NUMBER + r" (.*)\Z", re.DOTALL)
HEADER_LINE = re.compile(r"MFile %s %s %s(?: %s)?\Z" % ((NUMBER,) * 4))


def parse_event(track_index, text):
    for pattern, event in EVENT_LINES:
        match = pattern.match(text)
        if match:
            return event(track_index, *match.groups())
    raise ListingError("not an event line")


def parse_listing(text, error=None):
    """The Reading of a listing made with the default flags, and of the report that ended it."""
    reading = Reading(error=error)
    in_track = False
    lines = text.split("\n")
    if lines[-1] != "":
        raise ListingError("the listing does not end with a newline")
    for number, line in enumerate(lines[:-1], 1):
        try:
            if reading.header is None:
                match = HEADER_LINE.match(line)
                if not match:
                    raise ListingError("the listing does not begin with the header line")
                file_format, _, division, frames = match.groups()
                division = int(division)
                if frames is not None:  # SMPTE division: frames per second (negative), ticks per frame
                    if not (-128 <= division <= -1 and 0 <= int(frames) <= 255):
                        raise ListingError("not an SMPTE division")
                    division = signed(((division & 0xFF) << 8) | int(frames), 16)
                elif division < 0:
                    raise ListingError("a negative division in ticks")
                reading.header = (int(file_format), division)
            elif line == "MTrk" and not in_track:
                reading.tracks.append([])
                in_track = True
            elif line == "TrkEnd" and in_track:
                in_track = False
            elif in_track:
                match = EVENT_LINE.match(line)
                if not match:
                    raise ListingError("not an event line")
                tick, rest = match.groups()
                reading.tracks[-1].append((int(tick), parse_event(len(reading.tracks) - 1, rest)))
            else:
                raise ListingError("a line outside the tracks")
        except ListingError as problem:
            raise ListingError("listing line %d: %s: %s" % (number, problem, line)) from None
    if in_track and error is None:
        raise ListingError("the last track has no TrkEnd line and no report ended the listing")
    return reading


def run_midilist(binary, path):
    """The Reading of a file through midilist with the default flags."""
    result = subprocess.run([binary, path], stdin=subprocess.DEVNULL, capture_output=True)
    report = result.stderr.decode("latin-1")
    if result.returncode not in (0, 1) or (result.returncode == 1) != (report != ""):
        raise ListingError("midilist ended with status %d and the report %r" % (result.returncode, report))
    if report.count("\n") > 1 or (report and not report.endswith("\n")):
        raise ListingError("midilist reported more than one line: %r" % report)
    return parse_listing(result.stdout.decode("latin-1"), report.rstrip("\n") or None)


# ---- Reading through mido -------------------------------------------------------------------

def read_with_mido(path):
    """The Reading of a file through mido; any exception is mido refusing the file."""
    try:
        midi_file = mido.MidiFile(path, clip=False, charset="latin1")
    except Exception as error:  # mido refuses with OSError, EOFError, KeyError, IndexError...
        return Reading(error="%s: %s" % (type(error).__name__, error) if str(error) else type(error).__name__)
    tracks = []
    for track in midi_file.tracks:
        tick, events = 0, []
        for message in track:
            tick += message.time  # mido keeps delta times
            events.append((tick, message))
        tracks.append(events)
    return Reading((midi_file.type, midi_file.ticks_per_beat), tracks)


# ---- The documented differences, in one place -----------------------------------------------
#
# Both readings are turned into the listing's own terms, as exact as mido allows. Where mido
# keeps less than the file held (the sysex framing bytes), the listing's event is reduced to
# what mido keeps, by mido's own rule. Nothing else is taken as equal: a mido message that no
# entry below knows keeps its own kind and never equals a listing event.

KEY_SIGNATURES = {}  # mido's key names, as (sharps or -flats, minor)
for _sf, (_major, _minor) in zip(range(-7, 8), [
        ("Cb", "Abm"), ("Gb", "Ebm"), ("Db", "Bbm"), ("Ab", "Fm"), ("Eb", "Cm"), ("Bb", "Gm"), ("F", "Dm"),
        ("C", "Am"), ("G", "Em"), ("D", "Bm"), ("A", "F#m"), ("E", "C#m"), ("B", "G#m"), ("F#", "D#m"),
        ("C#", "A#m")]):
    KEY_SIGNATURES[_major] = (_sf, "major")
    KEY_SIGNATURES[_minor] = (_sf, "minor")

SMPTE_RATE_CODES = {24: 0, 25: 1, 29.97: 2, 30: 3}  # mido splits the hour byte: rate code << 6 | hours


def mido_unframed(payload):
    """mido's rule for an F0 or F7 event's payload: one leading F0 and one final F7 go."""
    if payload[:1] == b"\xf0":
        payload = payload[1:]
    if payload[-1:] == b"\xf7":
        payload = payload[:-1]
    return payload


def text_of(message):
    # mido decodes text metas with the file's charset (latin1 here), which maps bytes 1:1.
    return message.name if message.type in ("track_name", "instrument_name", "device_name") else message.text


META_TEXT_TYPES = {"text": 1, "copyright": 2, "track_name": 3, "instrument_name": 4, "lyrics": 5,
                   "marker": 6, "cue_marker": 7, "device_name": 9}

COMMON_FORMS = {
    # The listing's events.
    "listing": {
        # The listing shows the whole message, its F0 first; mido cannot tell F0 from F7
        # events and drops the framing bytes, so only the data that mido keeps is compared.
        "sysex": lambda e: ("sysex", mido_unframed(e[1][1:])),
        "packet": lambda e: ("sysex", mido_unframed(e[1])),
    },
    # mido's messages. Channels are 0..15 on both sides; note-on with velocity 0 stays a
    # note-on in both readers.
    "mido": {
        "note_on": lambda m: ("note_on", m.channel, m.note, m.velocity),
        "note_off": lambda m: ("note_off", m.channel, m.note, m.velocity),
        "polytouch": lambda m: ("polytouch", m.channel, m.note, m.value),
        "control_change": lambda m: ("control_change", m.channel, m.control, m.value),
        "pitchwheel": lambda m: ("pitchwheel", m.channel, m.pitch + 8192),  # mido centres the bend on 0
        "program_change": lambda m: ("program_change", m.channel, m.program),
        "aftertouch": lambda m: ("aftertouch", m.channel, m.value),
        "sysex": lambda m: ("sysex", bytes(m.data)),
        **{kind: (lambda m: ("text", META_TEXT_TYPES[m.type], text_of(m).encode("latin1")))
           for kind in META_TEXT_TYPES},
        # The listing prints the number, and the bytes of the next three, as signed values.
        "sequence_number": lambda m: ("sequence_number", signed(m.number, 16)),
        "key_signature": lambda m: ("key_signature",) + KEY_SIGNATURES[m.key],
        "smpte_offset": lambda m: ("smpte_offset", signed(SMPTE_RATE_CODES[m.frame_rate] << 6 | m.hours, 8),
                                   signed(m.minutes, 8), signed(m.seconds, 8), signed(m.frames, 8),
                                   signed(m.sub_frames, 8)),
        # mido gives the denominator, 2 to the exponent, as the listing does in its range.
        "time_signature": lambda m: ("time_signature", signed(m.numerator, 8), m.denominator,
                                     signed(m.clocks_per_click, 8), signed(m.notated_32nd_notes_per_beat, 8)),
        "set_tempo": lambda m: ("set_tempo", m.tempo),
        "end_of_track": lambda m: ("end_of_track",),
        "sequencer_specific": lambda m: ("sequencer_specific", bytes(m.data)),
        # mido decodes these two metas to their first byte; the listing shows them as hex.
        "channel_prefix": lambda m: ("meta", 0x20, bytes([m.channel])),
        "midi_port": lambda m: ("meta", 0x21, bytes([m.port])),
        # mido 1.2 knows no type 8 nor 10..15; the listing quotes every type 1..15.
        "unknown_meta": lambda m: ("text" if 1 <= m.type_byte <= 15 else "meta", m.type_byte, bytes(m.data)),
    },
}


def common_form(side, event):
    """An event of either reading in the common form; unknown mido kinds keep their bytes."""
    if side == "mido":
        form = COMMON_FORMS["mido"].get(event.type)
        return form(event) if form else ("mido " + event.type, bytes(event.bytes()))
    form = COMMON_FORMS["listing"].get(event[0])
    return form(event) if form else event


# ---- Comparing the two readings ----------------------------------------------------------------

class Outcome:
    """How the two readings of one file compare: the events found alike, and the first
    difference as one line (None when the readings agree throughout)."""

    def __init__(self, events_alike, difference):
        self.events_alike = events_alike
        self.difference = difference


def shown(event):
    """An event in the common form as one short text: its kind, numbers, and bytes in hex."""
    return "(%s)" % ", ".join(field.hex(" ") if isinstance(field, bytes) else str(field) for field in event)


def compare(listing, other):
    """Compares the listing's Reading with mido's. When midilist stopped at a fault, the
    events it listed must still be the first events of mido's reading."""
    if other.error is not None:
        prefix = "midilist reports %r, " % listing.error if listing.error else ""
        return Outcome(0, prefix + "mido refuses the file: " + other.error)
    if listing.header != other.header:
        return Outcome(0, "header (format, division): listing %r, mido %r" % (listing.header, other.header))
    alike = 0
    for index, (ours, theirs) in enumerate(zip(listing.tracks, other.tracks)):
        for position, (tick, event) in enumerate(ours):
            if position == len(theirs):
                return Outcome(alike, "track %d: the listing goes on after mido's %d events with %d %s"
                               % (index + 1, len(theirs), tick, shown(common_form("listing", event))))
            mine = (tick, common_form("listing", event))
            mido_tick, message = theirs[position]
            its = (mido_tick, common_form("mido", message))
            if mine != its:
                return Outcome(alike, "track %d event %d: listing %d %s, mido %d %s"
                               % (index + 1, position + 1, mine[0], shown(mine[1]), its[0], shown(its[1])))
            alike += 1
        last_listed = index == len(listing.tracks) - 1
        if len(theirs) > len(ours):
            if listing.error is not None and last_listed:
                tick, message = theirs[len(ours)]
                return Outcome(alike, "midilist reports %r in track %d after %d events; mido reads on: %d %s"
                               % (listing.error, index + 1, len(ours), tick, shown(common_form("mido", message))))
            return Outcome(alike, "track %d: mido reads %d events, the listing %d"
                           % (index + 1, len(theirs), len(ours)))
    if listing.error is not None:
        return Outcome(alike, "midilist reports %r after its tracks, which are alike (listing %d, mido %d)"
                       % (listing.error, len(listing.tracks), len(other.tracks)))
    if len(listing.tracks) != len(other.tracks):
        return Outcome(alike, "the listing has %d tracks, mido reads %d" % (len(listing.tracks), len(other.tracks)))
    return Outcome(alike, None)


# ---- Files whose two readings differ, checked by hand ------------------------------------------
#
# Each entry: the file (relative to the corpus folder), the difference exactly as compare()
# words it, and why. Offsets and bytes are in hex, an offset "after the delta" pointing at
# the status byte; "listing:" lines are midilist's output (default flags) and its report on
# the standard error stream.
#
# System status bytes F1..F6 and F8..FE begin no event inside a track chunk. midilist stops at
# the first with "unexpected byte: 0x..". mido reads F1 F2 F3 F6 F8 FA FB FC FE as the system
# messages of a MIDI cable, with their data bytes, and refuses F4 F5 F9 FD. Where mido reads
# the file, the events that midilist lists before it stops are compared, and they match.
# In the jazz-soft files the track at 0e begins with four text metas at time 0:
#   listing: 0 Meta SeqName "Illegal MIDI message: f1 xx"   (each file names its byte)
#            0 Meta Copyright "https://jazz-soft.net"
#            0 Meta Text "This file contains illegal MIDI message..."
#            0 Meta Text "You must hear a C-Major scale."
# then the event given in the entry's comment, then a C major scale as note-on/note-off pairs.
SYSTEM_BYTE = "a system status byte inside a track chunk"
# In the unit-cases files the track at 0e holds just that event and 00 ff 2f 00 (end of track):
#   listing: MFile 0 1 480 / MTrk, then the report.

KNOWN_DIFFERENCES = {
    # 0 bytes. midilist: the input ends where the header tag would begin, so the listing is
    # empty and the status 0. mido needs a header and raises EOFError.
    "jazz-soft/test-empty-file.mid": (
        "mido refuses the file: EOFError",
        "an empty file"),
    # At d9, after the delta: f0 05 7e 7f 06 01 f7 (sysex); at e1, after the delta: 43 7f
    # (note-on 67, under the running status 90 of the scale before the sysex).
    #   listing: 384 SysEx f0 7e 7f 06 01 f7
    #            384 On ch=1 n=67 v=127      (running status survives the sysex)
    # mido takes F0 as the running status, reads 43 as a sysex event and 7f as its length,
    # 127 bytes, which run past the end of the file at fb: EOFError.
    "jazz-soft/test-running-status-sysex.mid": (
        "mido refuses the file: EOFError",
        "running status across a sysex event, which mido does not keep"),
    # Header ntracks ff ff at 0a; 65535 track chunks follow, each 00 ff 2f 00 with a delta.
    #   listing: MFile 1 -1 480, then 65535 MTrk ... TrkEnd sections (the count prints as
    #            signed 16 bits; tracks are read until the input ends)
    # mido reads the count as a signed 16-bit -1 and so reads no track at all.
    "unit-cases/tracks_empty-65535-tracks.mid": (
        "the listing has 65535 tracks, mido reads 0",
        "a track count of 65535, which mido reads as -1"),
    # Track at 0e, length 00 00 00 fd: the chunk ends at 112 with 00 ff 2f 00; one more byte,
    # 2a, ends the file at 113. Both readers agree on every event of the track. midilist then
    # wants a tag "MTrk" and, the header's one track being read, reports
    #   listing: 768 Meta TrkEnd / TrkEnd, then Error: Garbage at end
    # mido reads the one track that the header announces and ignores the rest of the file.
    "jazz-soft/test-corrupt-file-extra-byte.mid": (
        "midilist reports 'Error: Garbage at end' after its tracks, which are alike (listing 1, mido 1)",
        "a stray byte after the last track"),
    # Track at 0e, length 00 00 00 f6, so the chunk should end at 10b; the file ends at 10a
    # with 00 ff 2f: the length byte of the end of track is missing.
    #   listing: ... 768 Meta Text "Thank you!", then Error: premature EOF
    # mido runs into the same end of the file: EOFError. Both refuse the file.
    "jazz-soft/test-corrupt-file-missing-byte.mid": (
        "midilist reports 'Error: premature EOF', mido refuses the file: EOFError",
        "the file ends inside the last event"),
    # A chunk "Junk", length 00 00 00 1b, at 0e stands where the first track belongs; the
    # "MTrk" chunk follows it at 31.
    #   listing: MFile 0 1 96, then Error: expecting MTrk
    # mido does not skip unknown chunks either: "no MTrk header at start of track".
    "jazz-soft/test-non-midi-track.mid": (
        "midilist reports 'Error: expecting MTrk', mido refuses the file: OSError: no MTrk header at start of track",
        "an unknown chunk before the track; neither reader skips it"),
    # 15 bytes of text, "not a midi file".
    #   listing: nothing, then Error: expecting MThd
    "jazz-soft/test-not-a-midi-file.mid": (
        "midilist reports 'Error: expecting MThd', mido refuses the file: OSError: MThd not found. Probably not a MIDI file",
        "not a Standard MIDI File"),
    # At bb, after the delta: f1 7f | 00 f2 7f 7f | 00 f3 7f | 00 f4 | 00 f5 | 00 f6 | 00 f8 |
    # 00 f9 | 00 fa | 00 fb | 00 fc | 00 fd | 00 fe, then the scale.
    #   listing: the four text metas, then Error: unexpected byte: 0xf1
    # mido reads F1, F2 and F3 and refuses F4 at c5.
    "jazz-soft/test-illegal-message-all.mid": (
        "midilist reports 'Error: unexpected byte: 0xf1', mido refuses the file: OSError: undefined status byte 0xf4",
        SYSTEM_BYTE),
    # At d8, after the delta: f1 7f.  listing: the four text metas, then Error: unexpected byte: 0xf1
    "jazz-soft/test-illegal-message-f1-xx.mid": (
        "midilist reports 'Error: unexpected byte: 0xf1' in track 1 after 4 events; "
        "mido reads on: 0 (mido quarter_frame, f1 7f)",
        SYSTEM_BYTE),
    # At dd, after the delta: f2 7f 7f.  listing: the four text metas, then Error: unexpected byte: 0xf2
    "jazz-soft/test-illegal-message-f2-xx-xx.mid": (
        "midilist reports 'Error: unexpected byte: 0xf2' in track 1 after 4 events; "
        "mido reads on: 0 (mido songpos, f2 7f 7f)",
        SYSTEM_BYTE),
    # At d5, after the delta: f3 7f.  listing: the four text metas, then Error: unexpected byte: 0xf3
    "jazz-soft/test-illegal-message-f3-xx.mid": (
        "midilist reports 'Error: unexpected byte: 0xf3' in track 1 after 4 events; "
        "mido reads on: 0 (mido song_select, f3 7f)",
        SYSTEM_BYTE),
    # At cd, after the delta: f4.  listing: the four text metas, then Error: unexpected byte: 0xf4
    "jazz-soft/test-illegal-message-f4.mid": (
        "midilist reports 'Error: unexpected byte: 0xf4', mido refuses the file: OSError: undefined status byte 0xf4",
        SYSTEM_BYTE),
    # At cd, after the delta: f5.  listing: the four text metas, then Error: unexpected byte: 0xf5
    "jazz-soft/test-illegal-message-f5.mid": (
        "midilist reports 'Error: unexpected byte: 0xf5', mido refuses the file: OSError: undefined status byte 0xf5",
        SYSTEM_BYTE),
    # At d0, after the delta: f6.  listing: the four text metas, then Error: unexpected byte: 0xf6
    "jazz-soft/test-illegal-message-f6.mid": (
        "midilist reports 'Error: unexpected byte: 0xf6' in track 1 after 4 events; "
        "mido reads on: 0 (mido tune_request, f6)",
        SYSTEM_BYTE),
    # At d0, after the delta: f8.  listing: the four text metas, then Error: unexpected byte: 0xf8
    "jazz-soft/test-illegal-message-f8.mid": (
        "midilist reports 'Error: unexpected byte: 0xf8' in track 1 after 4 events; "
        "mido reads on: 0 (mido clock, f8)",
        SYSTEM_BYTE),
    # At cd, after the delta: f9.  listing: the four text metas, then Error: unexpected byte: 0xf9
    "jazz-soft/test-illegal-message-f9.mid": (
        "midilist reports 'Error: unexpected byte: 0xf9', mido refuses the file: OSError: undefined status byte 0xf9",
        SYSTEM_BYTE),
    # At c9, after the delta: fa.  listing: the four text metas, then Error: unexpected byte: 0xfa
    "jazz-soft/test-illegal-message-fa.mid": (
        "midilist reports 'Error: unexpected byte: 0xfa' in track 1 after 4 events; "
        "mido reads on: 0 (mido start, fa)",
        SYSTEM_BYTE),
    # At cc, after the delta: fb.  listing: the four text metas, then Error: unexpected byte: 0xfb
    "jazz-soft/test-illegal-message-fb.mid": (
        "midilist reports 'Error: unexpected byte: 0xfb' in track 1 after 4 events; "
        "mido reads on: 0 (mido continue, fb)",
        SYSTEM_BYTE),
    # At c8, after the delta: fc.  listing: the four text metas, then Error: unexpected byte: 0xfc
    "jazz-soft/test-illegal-message-fc.mid": (
        "midilist reports 'Error: unexpected byte: 0xfc' in track 1 after 4 events; "
        "mido reads on: 0 (mido stop, fc)",
        SYSTEM_BYTE),
    # At cd, after the delta: fd.  listing: the four text metas, then Error: unexpected byte: 0xfd
    "jazz-soft/test-illegal-message-fd.mid": (
        "midilist reports 'Error: unexpected byte: 0xfd', mido refuses the file: OSError: undefined status byte 0xfd",
        SYSTEM_BYTE),
    # At d2, after the delta: fe.  listing: the four text metas, then Error: unexpected byte: 0xfe
    "jazz-soft/test-illegal-message-fe.mid": (
        "midilist reports 'Error: unexpected byte: 0xfe' in track 1 after 4 events; "
        "mido reads on: 0 (mido active_sensing, fe)",
        SYSTEM_BYTE),
    # At 17, after the delta: f1 7f.  listing: Error: unexpected byte: 0xf1
    "unit-cases/track-events_system-common_0xF1-TimeCode.mid": (
        "midilist reports 'Error: unexpected byte: 0xf1' in track 1 after 0 events; "
        "mido reads on: 0 (mido quarter_frame, f1 7f)",
        SYSTEM_BYTE),
    # At 17, after the delta: f2 00 00.  listing: Error: unexpected byte: 0xf2
    "unit-cases/track-events_system-common_0xF2-SongPosition.mid": (
        "midilist reports 'Error: unexpected byte: 0xf2' in track 1 after 0 events; "
        "mido reads on: 0 (mido songpos, f2 00 00)",
        SYSTEM_BYTE),
    # At 17, after the delta: f3 01.  listing: Error: unexpected byte: 0xf3
    "unit-cases/track-events_system-common_0xF3-SongSelect.mid": (
        "midilist reports 'Error: unexpected byte: 0xf3' in track 1 after 0 events; "
        "mido reads on: 0 (mido song_select, f3 01)",
        SYSTEM_BYTE),
    # At 17, after the delta: f6.  listing: Error: unexpected byte: 0xf6
    "unit-cases/track-events_system-common_0xF6-TuneRequest.mid": (
        "midilist reports 'Error: unexpected byte: 0xf6' in track 1 after 0 events; "
        "mido reads on: 0 (mido tune_request, f6)",
        SYSTEM_BYTE),
    # At 17, after the delta: f8.  listing: Error: unexpected byte: 0xf8
    "unit-cases/track-events_system-common_0xF8-TimingClock.mid": (
        "midilist reports 'Error: unexpected byte: 0xf8' in track 1 after 0 events; "
        "mido reads on: 0 (mido clock, f8)",
        SYSTEM_BYTE),
    # At 17, after the delta: fa.  listing: Error: unexpected byte: 0xfa
    "unit-cases/track-events_system-common_0xFA-Start.mid": (
        "midilist reports 'Error: unexpected byte: 0xfa' in track 1 after 0 events; "
        "mido reads on: 0 (mido start, fa)",
        SYSTEM_BYTE),
    # At 17, after the delta: fb.  listing: Error: unexpected byte: 0xfb
    "unit-cases/track-events_system-common_0xFB-Continue.mid": (
        "midilist reports 'Error: unexpected byte: 0xfb' in track 1 after 0 events; "
        "mido reads on: 0 (mido continue, fb)",
        SYSTEM_BYTE),
    # At 17, after the delta: fc.  listing: Error: unexpected byte: 0xfc
    "unit-cases/track-events_system-common_0xFC-Stop.mid": (
        "midilist reports 'Error: unexpected byte: 0xfc' in track 1 after 0 events; "
        "mido reads on: 0 (mido stop, fc)",
        SYSTEM_BYTE),
    # At 17, after the delta: fe.  listing: Error: unexpected byte: 0xfe
    "unit-cases/track-events_system-common_0xFE-ActiveSensing.mid": (
        "midilist reports 'Error: unexpected byte: 0xfe' in track 1 after 0 events; "
        "mido reads on: 0 (mido active_sensing, fe)",
        SYSTEM_BYTE),
}


def judge(outcomes, known):
    """The problems of a sweep: a difference not in the table, a known difference that has
    changed, and a table entry whose file now reads alike or is missing from the corpus."""
    problems = []
    for name, outcome in sorted(outcomes.items()):
        if name in known:
            expected = known[name][0]
            if outcome.difference is None:
                problems.append("%s: stale entry in KNOWN_DIFFERENCES: the two readings now agree" % name)
            elif outcome.difference != expected:
                problems.append("%s: the known difference has changed:\n    was: %s\n    now: %s"
                                % (name, expected, outcome.difference))
        elif outcome.difference is not None:
            problems.append("%s: %s" % (name, outcome.difference))
    for name in sorted(set(known) - set(outcomes)):
        problems.append("%s: stale entry in KNOWN_DIFFERENCES: no such file in the corpus" % name)
    return problems


def corpus_files(folder):
    found = []
    for root, _, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, f), folder) for f in files if f.endswith(".mid")]
    return sorted(found)


def sweep(binary, folder, known):
    names = corpus_files(folder)
    if not names:
        print("mido_crosscheck: no .mid files under %s" % folder)
        return 1
    outcomes = {}
    for name in names:
        path = os.path.join(folder, name)
        try:
            listing = run_midilist(binary, path)
        except ListingError as problem:
            outcomes[name] = Outcome(0, "the listing does not parse: %s" % problem)
            continue
        outcomes[name] = compare(listing, read_with_mido(path))
    problems = judge(outcomes, known)
    for problem in problems:
        print(problem)
    alike = sum(1 for outcome in outcomes.values() if outcome.difference is None)
    as_known = sum(1 for name, outcome in outcomes.items()
                   if name in known and outcome.difference == known[name][0])
    print("mido cross-check: %d files compared (%d alike, %d known differences), %d events compared, "
          "%d mismatches" % (len(names), alike, as_known, sum(o.events_alike for o in outcomes.values()),
                             len(problems)))
    return 1 if problems else 0


def compare_saved(listing_path, midi_path):
    with open(listing_path, encoding="latin-1", newline="") as f:
        text = f.read()
    try:
        outcome = compare(parse_listing(text), read_with_mido(midi_path))
    except ListingError as problem:
        outcome = Outcome(0, "the listing does not parse: %s" % problem)
    if outcome.difference is not None:
        print("%s: %s" % (midi_path, outcome.difference))
    print("mido cross-check: 1 file compared, %d events compared, %d mismatches"
          % (outcome.events_alike, 0 if outcome.difference is None else 1))
    return 0 if outcome.difference is None else 1


# The exit status that CTest counts as a skipped test (SKIP_RETURN_CODE in tests/CMakeLists.txt).
SKIPPED = 77


def note_skip_reason(test, reason):
    """Why the test is skipped, for ctest's console (MIDILIST_SKIP_REASONS, tests/CMakeLists.txt)."""
    path = os.environ.get("MIDILIST_SKIP_REASONS")
    if path:
        with open(path, "a") as f:
            f.write("%s: %s\n" % (test, reason))


def corpus_absent(folder):
    """The shared corpus lies outside the project, beside the clone: without it the sweep is
    skipped, or fails when MIDILIST_REQUIRE_CORPUS is set (as CI sets it)."""
    if os.environ.get("MIDILIST_REQUIRE_CORPUS"):
        print("mido_crosscheck: no corpus of real MIDI files at %s, and MIDILIST_REQUIRE_CORPUS is set: "
              "the corpus tests cannot be left out" % folder)
        return 1
    reason = ("no corpus of real MIDI files at %s: skipped (put the shared corpus there, "
              "or configure with -DMIDILIST_CORPUS=DIR)" % folder)
    print("mido_crosscheck: " + reason)
    note_skip_reason("mido_crosscheck", reason)
    return SKIPPED


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--midilist", help="the midilist program")
    parser.add_argument("--corpus", help="folder of .mid files, searched recursively")
    parser.add_argument("--compare", nargs=2, metavar=("LISTING", "MIDI"), help="a saved listing and its file")
    parser.add_argument("--no-known-differences", action="store_true",
                        help="sweep a folder other than the corpus: no file is known to differ")
    args = parser.parse_args(argv)
    if args.compare:
        return compare_saved(*args.compare)
    if not (args.midilist and args.corpus):
        parser.error("give --midilist and --corpus, or --compare")
    if not os.path.isdir(args.corpus):
        return corpus_absent(args.corpus)
    return sweep(args.midilist, args.corpus, {} if args.no_known_differences else KNOWN_DIFFERENCES)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
