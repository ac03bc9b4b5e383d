#!/bin/sh
# midiview: a piano roll of a Standard MIDI File. This shell part, a comment for Tcl, hands \
# the script to tclsh; a closed standard output is first opened read-only on /dev/null, so \
# that nothing the program opens later takes its number and writing it fails as it should. \
{ true 9>&1; } 2>/dev/null || exec 1</dev/null; \
exec tclsh "$0" ${1+"$@"}
#
# It runs midilist on the file and reads its listing through pipes, never the file's bytes:
# one rectangle per note, coloured by track (or channel) and shaded by velocity, a drum lane
# for channel 10, a velocity lane and a pedal lane, a ruler of bars, beats, time signatures,
# tempos, markers and lyrics, a track list, and pictures as PNG or PostScript, in the window
# or headless (-o, a figure). midiview.1 is its manual page.
#
# The build puts this file together from parts, one concern each, in this order: the state
# (here), the listing's words (written from listing/'s tables), names of keys, instruments and
# drums (names.tcl), file names and outputs (files.tcl), reading and pairing the notes
# (listing.tcl), the bars and seconds listings (stamps.tcl), the roll with its keys and velocity
# lane (roll.tcl), the drum and pedal lanes (lanes.tcl), the ruler (ruler.tcl), the track list
# and its colours (tracks.tcl), the figure of -o (figure.tcl), pictures (picture.tcl), the
# status line and the damage bar (status.tcl), the window (window.tcl), and the start
# (main.tcl).
#
# tclsh loads Tk only once the arguments are read: so --help, --version and a wrong argument
# are answered without a display, and no argument is taken by Tk for its own options.
#
# Text from the file (track names, lyrics, markers) is data: it only ever reaches -text,
# -values and itemconfigure, never eval, subst, uplevel or an unbraced expr. It is shown as it
# reads: the listing's escapes (\" \\ \xNN \n \r \0) taken back to bytes, and the bytes read as
# UTF-8 or Latin-1, a piece at a time, as data (names.tcl: file_text, lyric_text).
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
    #                       stems in the lane) marks hits (its drum hits' ids) pedals (its
    #                       pedal bars' ids) endLine (the listing line of its last event)
    #   solo                the track shown alone, or 0
    #   sigs tempos texts   {tick value line track} lists of time signatures and tempos,
    #                       and {tick kind text track break} of lyrics, markers and cue
    #                       points, as they read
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
    #   colourBy            track or channel: what the notes are coloured by (-c, View)
    #   drumNotes           the indices of the notes of channel 10, the drum lane's hits
    #   drumKeys drumRowOf,K   the drum lane's keys, top row first, and the row of each
    #   pedals pedalTracks  {track channel tick value} of each controller 64 event, and the
    #                       tracks that have any, a row of the pedal lane each
    #   c,N,shown c,N,state c,N,notes   per channel N (1 to 16): shown in the list, shown
    #                       now (1 or 0), its notes
    #   chanSolo            the channel shown alone, or 0
    #   hit,ID              the note index of a drum hit's canvas item
    #   figure              1 for the figure of -o and -n: no widget of the window, a title
    #                       line and a legend (see figure.tcl)
    #   range zoom only     -r as {from to} ticks to be, -z pixels a bar, -t the tracks
    variable S
    array set S {
        midilist "" helper "" file "" headless 0 octave C4 lane 1 notes {} tracks 0 solo 0 selected -1
        format 0 division 96 smpte 0 ntracks 0 sigs {} tempos {} texts {}
        tmin 0 tmax 0 kmin 60 kmax 60 keytop 127 xs 0.1 kh 10 report "" lines 0
        stopLine 0 stopTrack 0 stopTick 0 redraw 0 generation 0 outlined 0 gridIds {}
        laneIds {} slots 0 selectionId "" width 1200 colourBy track drumNotes {} drumKeys {}
        pedals {} pedalTracks {} chanSolo 0 figure 0 range {} zoom "" only {} drumRow 12 height 800
        times,state idle times,pipe ""
    }
    for {set channel 1} {$channel <= 16} {incr channel} {
        array set S [list c,$channel,shown 1 c,$channel,state 1 c,$channel,notes 0]
    }
    unset channel
    # Widgets. Everything is in the frame .ui: it fills the window, or, for a picture, is
    # placed at the picture's size and moved under a window of the screen's size (picture.tcl).
    variable W
    array set W {
        ui .ui body .ui.body view .ui.body.view roll .ui.body.view.roll ruler .ui.body.view.ruler
        keys .ui.body.view.keys lane .ui.body.view.lane laneCorner .ui.body.view.laneCorner
        hbar .ui.body.view.hbar vbar .ui.body.view.vbar tree .ui.body.tracks.tree
        status .ui.status damage .ui.damage tip .tip drums .ui.body.view.drums
        drumCorner .ui.body.view.drumCorner pedal .ui.body.view.pedal
        pedalCorner .ui.body.view.pedalCorner title .ui.title legend .ui.legend
    }
    # Roll colours: background, the rows of black keys, beat and bar lines, the damage.
    variable colours {bg #ffffff blackrow #eef0f3 beat #e3e5e8 bar #a9adb3 damage #c0392b}
    # Heights of the ruler's three rows (bars; signatures, tempos and markers; lyrics), and of
    # the velocity lane.
    variable rulerRow 17
    variable laneHeight 64
    variable usage "usage: midiview \[-l\] \[-c\] \[-n\] \[-o picture.png|picture.ps\] \[-g WIDTHxHEIGHT\]
                \[-t TRACKS\] \[-r RANGE\] \[-z PIXELS\] \[file.mid\]
       midiview --help | --version
  -o FILE   draw a figure of the file, write it to FILE (PNG, or PostScript for .ps or .eps) and exit
  -n        draw the figure, write its notes to standard output, one a line, and exit
  -g WxH    the window's size, and the picture's, in pixels (default 1200x800, at most 16384x16384)
  -t LIST   with -o or -n: draw these tracks only, as 3,5-7
  -r RANGE  with -o or -n: draw these bars (10-20) or seconds (30s-45s) only
  -z PIXELS with -o or -n: a bar this wide; the picture's width follows
  -c        colour the notes by channel, not by track
  -l        name the keys as midilist does (key 60 is c5), not as C4
Without a display, -o and -n start a virtual one (Xvfb).
A file whose name begins with - is named by a path, as ./-name.mid."
}
