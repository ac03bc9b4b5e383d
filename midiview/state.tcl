#!/bin/sh
# midiview: a piano roll of a Standard MIDI File. This shell part, a comment for Tcl, hands \
# the script to tclsh; a closed standard output is first opened read-only on /dev/null, so \
# that nothing the program opens later takes its number and writing it fails as it should. \
{ true 9>&1; } 2>/dev/null || exec 1</dev/null; \
exec tclsh "$0" ${1+"$@"}
#
# It runs midilist on the file and reads its listing through pipes, never the file's bytes:
# one rectangle per note, coloured by track and shaded by velocity, a velocity lane, a ruler
# of bars, beats, time signatures, tempos, markers and lyrics, a track list, and pictures as
# PNG or PostScript, in the window or headless (-o). midiview.1 is its manual page.
#
# The build puts this file together from parts, one concern each, in this order: the state
# (here), the listing's words (written from listing/'s tables), names of keys, instruments and
# drums (names.tcl), file names and outputs (files.tcl), reading and pairing the notes
# (listing.tcl), the bars and seconds listings (stamps.tcl), the roll with its keys and velocity
# lane (roll.tcl), the ruler (ruler.tcl), the track list and its colours (tracks.tcl),
# pictures (picture.tcl), the status line and the damage bar (status.tcl), the window
# (window.tcl), and the start (main.tcl).
#
# tclsh loads Tk only once the arguments are read: so --help, --version and a wrong argument
# are answered without a display, and no argument is taken by Tk for its own options.
#
# Text from the file (track names, lyrics, markers) is data: it only ever reaches -text,
# -values and itemconfigure, never eval, subst, uplevel or an unbraced expr. It is shown as
# midilist lists it, escapes and all (\" \\ \xNN \n \r \0), which keeps every byte visible.
#
# File names are bytes: they are kept as strings of one character per byte, and Tcl's system
# encoding is ISO 8859-1 while the program runs, so that every name reaches the system as the
# bytes it was given (see files.tcl).

namespace eval midiview {
    variable version @PROJECT_VERSION@
    # All the program's state. Keys (t = a track number from 1, i = a note index from 0):
    #   midilist            path of the midilist program
    #   helper              path of midiview-output, which puts pictures and notes in place
    #   file                the file shown, as the user named it ("" for none)
    #   headless            1 when writing a picture or the notes and exiting (-o, -n)
    #   octave              how keys are named: C4 (key 60 is C4) or c5 (midilist's names)
    #   lane                1 while the velocity lane is shown
    #   format division smpte ntracks   from the listing's MFile line
    #   notes               list of notes, each a string of nine numbers "track channel key
    #                       start end velocity onLine endLine open" (open is 1 for a note that
    #                       its track's end closed), read back with scan: a string takes a
    #                       tenth of the memory of a list of nine numbers, and scan reads it in C
    #   tracks              number of MTrk lines read
    #   t,T,NAME            per track T: name channels programs notes strays end colour edge
    #                       (its outline colour) slot (its colour's place, "drums" or "none")
    #                       drums (1 when every note is on channel 10) shown state first (its
    #                       first note's index) item0 (the canvas id of that note's rectangle:
    #                       a track's rectangles follow each other) sticks (the lines of its
    #                       sticks in the lane) keys (the keys of a drum track) marks
    #   solo                the track shown alone, or 0
    #   sigs tempos texts   {tick value line track} lists of time signatures and tempos,
    #                       and {tick kind text track} of lyrics, markers and cue points
    #   tmin tmax kmin kmax the notes' range of ticks and keys (tmax also covers every event)
    #   keytop              highest key row drawn (127, or more for damaged data bytes)
    #   xs kh               pixels per tick, pixels per key row
    #   times,*             the listing of seconds and bars (see stamps.tcl)
    #   generation          counts the files opened, so that a background read of an
    #                       earlier one stops
    #   report stopLine stopTrack stopTick   midilist's report on a damaged file, and where
    #                       its listing stopped
    #   selected            the note index clicked last, or -1
    #   redraw              1 while a redraw of the ruler and grid is scheduled
    #   outlined            1 while the notes have outlines (see outline_notes)
    #   gridIds laneIds selectionId   canvas ids of the grid's items in the roll and the
    #                       lane, and of the selection's frame
    #   slots               how many palette colours are given out
    variable S
    array set S {
        midilist "" helper "" file "" headless 0 octave C4 lane 1 notes {} tracks 0 solo 0 selected -1
        format 0 division 96 smpte 0 ntracks 0 sigs {} tempos {} texts {}
        tmin 0 tmax 0 kmin 60 kmax 60 keytop 127 xs 0.1 kh 10 report "" lines 0
        stopLine 0 stopTrack 0 stopTick 0 redraw 0 generation 0 outlined 0 gridIds {}
        laneIds {} slots 0 selectionId "" drumAxis 0 width 1200
        times,state idle times,pipe ""
    }
    # Widgets. Everything is in the frame .ui: it fills the window, or, for a picture, is
    # placed at the picture's size and moved under a window of the screen's size (picture.tcl).
    variable W
    array set W {
        ui .ui body .ui.body view .ui.body.view roll .ui.body.view.roll ruler .ui.body.view.ruler
        keys .ui.body.view.keys lane .ui.body.view.lane laneCorner .ui.body.view.laneCorner
        hbar .ui.body.view.hbar vbar .ui.body.view.vbar tree .ui.body.tracks.tree
        status .ui.status damage .ui.damage tip .tip
    }
    # Roll colours: background, the rows of black keys, beat and bar lines, the damage.
    variable colours {bg #ffffff blackrow #eef0f3 beat #e3e5e8 bar #a9adb3 damage #c0392b}
    # Heights of the ruler's three rows (bars; signatures, tempos and markers; lyrics), and of
    # the velocity lane.
    variable rulerRow 17
    variable laneHeight 64
    variable usage "usage: midiview \[-l\] \[-n\] \[-o picture.png|picture.ps\] \[-g WIDTHxHEIGHT\] \[file.mid\]
       midiview --help | --version
  -o FILE   draw the whole file, write it to FILE (PNG, or PostScript for .ps or .eps) and exit
  -n        draw the whole file, write its notes to standard output, one a line, and exit
  -g WxH    the window's size, and the picture's, in pixels (default 1200x800, at most 16384x16384)
  -l        name the keys as midilist does (key 60 is c5), not as C4
A file whose name begins with - is named by a path, as ./-name.mid."
}
