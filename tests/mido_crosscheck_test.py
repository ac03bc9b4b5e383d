#!/usr/bin/python3
"""Tests of the mido cross-check: two small files, made here from annotated hex, with their
true listings, which must compare clean, and doctored copies of those listings, each with one
planted difference, which the checker must report with a nonzero exit status. Then the
listing parser, the sweep over a folder and the judging of the table of known differences.

  mido_crosscheck_test.py --midilist BIN [unittest arguments]
"""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mido_crosscheck as check  # noqa: E402

CHECKER = os.path.join(HERE, "mido_crosscheck.py")
MIDILIST = None  # set from --midilist


def hex_dump(text):
    """The bytes of an annotated hex dump: pairs of hex digits, '#' starts a comment."""
    return bytes.fromhex(" ".join(line.split("#")[0] for line in text.splitlines()))


def smf(file_format, division, *tracks):
    """A Standard MIDI File: the header, then each track's events in an "MTrk" chunk."""
    out = b"MThd" + (6).to_bytes(4, "big") + file_format.to_bytes(2, "big")
    out += len(tracks).to_bytes(2, "big") + division.to_bytes(2, "big")
    for events in tracks:
        data = hex_dump(events)
        out += b"MTrk" + len(data).to_bytes(4, "big") + data
    return out


# One track of channel messages.
CHANNEL_FILE = smf(0, 96, """
    00 90 3C 64     # note on, channel 1, key 60, velocity 100
    60 3C 00        # a beat later, running status: note on, velocity 0
    00 89 2A 40     # note off, channel 10, key 42
    00 AF 7F 05     # key pressure, channel 16, key 127
    00 B0 07 5A     # controller 7, value 90
    00 E0 00 40     # pitch wheel, lsb 0, msb 64: the centre
    00 C1 00        # program 0, channel 2
    00 D3 40        # channel pressure 64, channel 4
    00 FF 2F 00     # end of track
""")
CHANNEL_LISTING = """\
MFile 0 1 96
MTrk
0 On ch=1 n=60 v=100
96 On ch=1 n=60 v=0
96 Off ch=10 n=42 v=64
96 PoPr ch=16 n=127 v=5
96 Par ch=1 c=7 v=90
96 Pb ch=1 v=8192
96 PrCh ch=2 p=0
96 ChPr ch=4 v=64
96 Meta TrkEnd
TrkEnd
"""

# A tempo track and a track of the other metas, a sysex message and an F7 packet.
META_FILE = smf(1, 480, """
    00 FF 03 05 54 65 6D 70 6F          # sequence name "Tempo"
    00 FF 51 03 07 A1 20                # tempo 500000
    00 FF 58 04 06 03 18 08             # time signature 6/8, 24 clocks, 8 32nds
    00 FF 59 02 FE 00                   # key signature, 2 flats, major
    00 FF 2F 00                         # end of track
""", """
    00 FF 03 05 50 69 61 6E 6F          # track name "Piano"
    00 FF 01 0C 41 09 42 22 43 5C       # text: A, tab, B, quote, C, backslash,
                44 00 0A 0D E9 7E       #   D, NUL, LF, CR, e-acute in latin1, tilde
    00 FF 08 03 41 42 43                # program name "ABC" (a type mido does not know)
    00 F0 05 7E 7F 09 01 F7             # sysex: general MIDI on
    83 60 F7 02 43 12                   # 480 ticks later, an F7 packet of two bytes
    00 FF 7F 03 00 00 41                # sequencer specific
    00 FF 21 01 00                      # MIDI port 0
    00 FF 54 05 60 00 03 00 00          # SMPTE offset, 30 frames/s (60), 3 seconds
    00 FF 00 02 FF 38                   # sequence number 0xFF38
    00 FF 2F 00                         # end of track
""")
META_LISTING = r"""MFile 1 2 480
MTrk
0 Meta SeqName "Tempo"
0 Tempo 500000
0 TimeSig 6/8 24 8
0 KeySig -2 major
0 Meta TrkEnd
TrkEnd
MTrk
0 Meta TrkName "Piano"
0 Meta Text "A\x09B\"C\\D\0\n\r\xe9~"
0 Meta Unrec "ABC"
0 SysEx f0 7e 7f 09 01 f7
480 Arb 43 12
480 SeqSpec 00 00 41
480 Meta 0x21 00
480 SMPTE 96 0 3 0 0
480 SeqNr -200
480 Meta TrkEnd
TrkEnd
"""

# Planted differences: a line of a true listing, what it is changed to, and the report.
PLANTED = [
    ("a note-on of velocity 0 listed as a note-off", CHANNEL_FILE, CHANNEL_LISTING,
     "96 On ch=1 n=60 v=0", "96 Off ch=1 n=60 v=0",
     "track 1 event 2: listing 96 (note_off, 0, 60, 0), mido 96 (note_on, 0, 60, 0)"),
    ("a pitch wheel value off by one", CHANNEL_FILE, CHANNEL_LISTING,
     "96 Pb ch=1 v=8192", "96 Pb ch=1 v=8193",
     "track 1 event 6: listing 96 (pitchwheel, 0, 8193), mido 96 (pitchwheel, 0, 8192)"),
    ("a channel off by one", CHANNEL_FILE, CHANNEL_LISTING,
     "96 PrCh ch=2 p=0", "96 PrCh ch=3 p=0",
     "track 1 event 7: listing 96 (program_change, 2, 0), mido 96 (program_change, 1, 0)"),
    ("an event at the wrong time", CHANNEL_FILE, CHANNEL_LISTING,
     "96 Off ch=10 n=42 v=64", "97 Off ch=10 n=42 v=64",
     "track 1 event 3: listing 97 (note_off, 9, 42, 64), mido 96 (note_off, 9, 42, 64)"),
    ("an event missing", CHANNEL_FILE, CHANNEL_LISTING,
     "96 ChPr ch=4 v=64\n", "",
     "track 1 event 8: listing 96 (end_of_track), mido 96 (aftertouch, 3, 64)"),
    ("an event too many", CHANNEL_FILE, CHANNEL_LISTING,
     "96 Meta TrkEnd\n", "96 Meta TrkEnd\n96 Meta TrkEnd\n",
     "track 1: the listing goes on after mido's 9 events with 96 (end_of_track)"),
    ("the mode of a key signature", META_FILE, META_LISTING,
     "0 KeySig -2 major", "0 KeySig -2 minor",
     "track 1 event 4: listing 0 (key_signature, -2, minor), mido 0 (key_signature, -2, major)"),
    ("the denominator of a time signature", META_FILE, META_LISTING,
     "0 TimeSig 6/8 24 8", "0 TimeSig 6/4 24 8",
     "track 1 event 3: listing 0 (time_signature, 6, 4, 24, 8), mido 0 (time_signature, 6, 8, 24, 8)"),
    ("a byte of a text", META_FILE, META_LISTING,
     "\\xe9~", "\\xe8~",
     "track 2 event 2: listing 0 (text, 1, 41 09 42 22 43 5c 44 00 0a 0d e8 7e), "
     "mido 0 (text, 1, 41 09 42 22 43 5c 44 00 0a 0d e9 7e)"),
    ("the type of a text meta", META_FILE, META_LISTING,
     '0 Meta Unrec "ABC"', '0 Meta Cue "ABC"',
     "track 2 event 3: listing 0 (text, 7, 41 42 43), mido 0 (text, 8, 41 42 43)"),
    ("a byte of a sysex message", META_FILE, META_LISTING,
     "f0 7e 7f 09 01 f7", "f0 7e 7f 09 02 f7",
     "track 2 event 4: listing 0 (sysex, 7e 7f 09 02), mido 0 (sysex, 7e 7f 09 01)"),
    ("the hour byte of an SMPTE offset", META_FILE, META_LISTING,
     "480 SMPTE 96 0 3 0 0", "480 SMPTE 32 0 3 0 0",
     "track 2 event 8: listing 480 (smpte_offset, 32, 0, 3, 0, 0), mido 480 (smpte_offset, 96, 0, 3, 0, 0)"),
    ("a sequence number read unsigned", META_FILE, META_LISTING,
     "480 SeqNr -200", "480 SeqNr 65336",
     "track 2 event 9: listing 480 (sequence_number, 65336), mido 480 (sequence_number, -200)"),
    ("a sequence name outside the first track", META_FILE, META_LISTING,
     '0 Meta TrkName "Piano"', '0 Meta SeqName "Piano"',
     'the listing does not parse: listing line 10: SeqName in track 2: 0 Meta SeqName "Piano"'),
    ("a text escape that the listing never prints", META_FILE, META_LISTING,
     r"\n\r", r"\x0a\r",
     r'the listing does not parse: listing line 11: \x0a is not how the listing prints that byte: '
     r'0 Meta Text "A\x09B\"C\\D\0\x0a\r\xe9~"'),
]


def run_checker(*args):
    return subprocess.run([sys.executable, "-B", CHECKER] + list(args), capture_output=True, text=True)


class CompareSaved(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def write(self, name, content):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode("latin-1"))
        return path

    def test_true_listings_compare_clean(self):
        for name, midi, listing, events in [("channel", CHANNEL_FILE, CHANNEL_LISTING, 9),
                                            ("meta", META_FILE, META_LISTING, 15)]:
            with self.subTest(name):
                result = run_checker("--compare", self.write(name + ".txt", listing), self.write(name + ".mid", midi))
                self.assertEqual(result.stdout, "mido cross-check: 1 file compared, %d events compared, "
                                                "0 mismatches\n" % events)
                self.assertEqual(result.returncode, 0)

    def test_planted_differences_are_reported(self):
        for name, midi, listing, line, doctored, report in PLANTED:
            with self.subTest(name):
                self.assertEqual(listing.count(line), 1, "the planted line must be there once")
                midi_path = self.write("file.mid", midi)
                result = run_checker("--compare", self.write("doctored.txt", listing.replace(line, doctored)), midi_path)
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), 2, result.stdout)
                self.assertEqual(lines[0], midi_path + ": " + report)
                self.assertTrue(lines[1].endswith(" events compared, 1 mismatches"), lines[1])
                self.assertEqual(result.returncode, 1)

    def test_the_sweep_lists_with_midilist(self):
        self.write("channel.mid", CHANNEL_FILE)
        self.write("meta.mid", META_FILE)
        result = run_checker("--midilist", MIDILIST, "--corpus", self.folder.name, "--no-known-differences")
        self.assertEqual(result.stdout, "mido cross-check: 2 files compared (2 alike, 0 known differences), "
                                        "24 events compared, 0 mismatches\n")
        self.assertEqual(result.returncode, 0)

    def test_the_sweep_fails_on_a_new_difference(self):
        # A running status after a sysex event: midilist keeps it; mido takes F0 as the
        # status, 3E as a sysex event and 40 as its length, and runs out of bytes.
        self.write("new.mid", smf(0, 96, """
            00 90 3C 40               # note on
            00 F0 02 01 F7            # sysex
            00 3E 40                  # note on under the running status 90
            00 FF 2F 00               # end of track
        """))
        result = run_checker("--midilist", MIDILIST, "--corpus", self.folder.name, "--no-known-differences")
        self.assertEqual(result.stdout.splitlines()[0], "new.mid: mido refuses the file: EOFError")
        self.assertTrue(result.stdout.endswith(", 1 mismatches\n"), result.stdout)
        self.assertEqual(result.returncode, 1)


class Listing(unittest.TestCase):
    def test_quoted_bytes(self):
        cases = [("", b""), ("abc ~", b"abc ~"), ("\\0", b"\0"), ("\\n\\r", b"\n\r"), ('\\"', b'"'),
                 ("\\\\", b"\\"), ("\\x09\\x7f\\xff", b"\t\x7f\xff"), ("\\\\x41", b"\\x41")]
        for text, expected in cases:
            with self.subTest(text):
                self.assertEqual(check.unquote(text), expected)

    def test_quoted_texts_that_the_listing_never_prints(self):
        for text in ['a"b', "a\\", "\\t", "\\x41", "\\x0a", "\\X09", "\\xA9", "\t", "\xe9"]:
            with self.subTest(text):
                with self.assertRaises(check.ListingError):
                    check.unquote(text)

    def test_header_lines(self):
        for line, header in [("MFile 0 1 96", (0, 96)), ("MFile 1 2 -25 40", (1, -6360)),
                             ("MFile -32768 -1 32767", (-32768, 32767)), ("MFile 0 1 -128 0", (0, -32768))]:
            with self.subTest(line):
                self.assertEqual(check.parse_listing(line + "\n").header, header)

    def test_lines_that_are_not_listing_lines(self):
        for text in ["MFile 0 1 96\nMTrk\n0 SysEx f0 43\\\n\t10 f7\nTrkEnd\n",  # folded
                     "MFile 0 1 96\nMTrk\n0 SysEx F0 43\nTrkEnd\n",               # upper-case hex
                     "MFile 0 1 96\nMTrk\n0 SysEx 43 f7\nTrkEnd\n",               # no f0
                     "MFile 0 1 96\nMTrk\n0 Meta 0x03 \"a\"\nTrkEnd\n",           # type 3 is labelled
                     "MFile 0 1 96\nMTrk\n0 On ch=0 n=60 v=1\nTrkEnd\n",          # channels are 1..16
                     "MFile 0 1 96\nMTrk\n0:0:0 On ch=1 n=60 v=1\nTrkEnd\n",      # not the default times
                     "MFile 0 1 96\nMTrk\n0 On ch=1 n=060 v=1\nTrkEnd\n",
                     "MFile 0 1 96\nMTrk\n0  On ch=1 n=60 v=1\nTrkEnd\n",
                     "MFile 0 1 96\n0 On ch=1 n=60 v=1\n",                        # outside a track
                     "MFile 0 1 96\nMTrk\n",                                       # no end, no report
                     "MFile 0 1 96\nMTrk\nTrkEnd",                                  # no final newline
                     "MFile 0 1 -96\n",                                            # 3 fields, negative
                     "MFile 0 1 -25 256\n",                                        # not 8-bit fields
                     "MFile 0 1 25 40\n",
                     "MTrk\nTrkEnd\n"]:
            with self.subTest(text):
                with self.assertRaises(check.ListingError):
                    check.parse_listing(text)

    def test_a_listing_cut_short_by_a_report(self):
        reading = check.parse_listing("MFile 0 1 96\nMTrk\n0 Meta TrkEnd\n", "Error: premature EOF")
        self.assertEqual(reading.tracks, [[(0, ("end_of_track",))]])
        self.assertEqual(reading.error, "Error: premature EOF")


class Judging(unittest.TestCase):
    known = {"damaged.mid": ("mido refuses the file: EOFError", "why"),
             "mended.mid": ("mido refuses the file: EOFError", "why")}

    def test_each_kind_of_problem(self):
        outcomes = {"alike.mid": check.Outcome(10, None),
                    "damaged.mid": check.Outcome(0, "mido refuses the file: EOFError"),
                    "mended.mid": check.Outcome(3, None),
                    "new.mid": check.Outcome(2, "track 1 event 3: ...")}
        self.assertEqual(check.judge(outcomes, self.known), [
            "mended.mid: stale entry in KNOWN_DIFFERENCES: the two readings now agree",
            "new.mid: track 1 event 3: ..."])

    def test_a_known_difference_that_changes_or_goes(self):
        outcomes = {"damaged.mid": check.Outcome(0, "mido refuses the file: OSError: x")}
        self.assertEqual(check.judge(outcomes, self.known), [
            "damaged.mid: the known difference has changed:\n"
            "    was: mido refuses the file: EOFError\n"
            "    now: mido refuses the file: OSError: x",
            "mended.mid: stale entry in KNOWN_DIFFERENCES: no such file in the corpus"])


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] != "--midilist":
        sys.exit(__doc__)
    MIDILIST = sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
