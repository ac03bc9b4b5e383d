#!/usr/bin/env tclsh
# midiview: a piano-roll picture of a Standard MIDI File in a Tk window. It runs midilist on
# the file and reads its listing through pipes, never the file's bytes: one rectangle per
# note, coloured by track and shaded by velocity, a ruler of bars, beats, tempos, markers and
# lyrics, a track list, and pictures as PNG or PostScript, in the window or headless (-o).
# midiview.1 beside this file is its manual page.
#
# It is run by tclsh, which loads Tk (the Tk of wish) only once the arguments are read: so
# --help, --version and a wrong argument are answered without a display, and no argument is
# taken by Tk for its own options (-display, -geometry, -name, -sync, -use and their
# abbreviations, which wish would swallow).
#
# Text from the file (track names, lyrics, markers) is data: it only ever reaches -text,
# -values and itemconfigure, never eval, subst, uplevel or an unbraced expr. It is shown as
# midilist lists it, escapes and all (\" \\ \xNN \n \r \0), which keeps every byte visible.

namespace eval midiview {
    variable version @PROJECT_VERSION@
    # All the program's state. Keys (t = a track number from 1, i = a note index from 0):
    #   midilist            path of the midilist program
    #   file                the file shown, as the user named it ("" for none)
    #   headless            1 when writing a picture or the notes and exiting (-o, -n)
    #   format division smpte ntracks   from the listing's MFile line
    #   notes               list of notes, each a string of nine numbers "track channel key
    #                       start end velocity onLine endLine open" (open is 1 for a note that
    #                       its track's end closed), read back with scan: a string takes a
    #                       tenth of the memory of a list of nine numbers, and scan reads it in C
    #   firstId             canvas id of note 0; note i is item firstId+i (drawn in one run)
    #   tracks              number of MTrk lines read
    #   t,T,NAME            per track T: name channels programs notes strays end colour
    #                       edge (its outline colour) shown
    #   solo                the track played solo, or 0
    #   sigs tempos texts   {tick value line track} lists of time signatures and tempos,
    #                       and {tick kind text track} of lyrics, markers and cue points
    #   tmin tmax kmin kmax the notes' range of ticks and keys (tmax also covers every event)
    #   keytop              highest key row drawn (127, or more for damaged data bytes)
    #   xs kh               pixels per tick, pixels per key row
    #   bars,* secs,*       the listings of bars and seconds (see stamp)
    #   generation          counts the files opened, so that a background read of an
    #                       earlier one stops
    #   report stopLine stopTrack stopTick   midilist's report on a damaged file, and where
    #                       its listing stopped
    #   selected            the note index clicked last, or -1
    #   redraw              1 while a redraw of the ruler and grid is scheduled
    #   outlined            1 while the notes have outlines (see outline_notes)
    #   gridIds selectionId the canvas ids of the grid's items and of the selection's frame
    variable S
    array set S {
        midilist "" file "" headless 0 notes {} tracks 0 solo 0 firstId 0 selected -1
        format 0 division 96 smpte 0 ntracks 0 sigs {} tempos {} texts {}
        tmin 0 tmax 0 kmin 60 kmax 60 keytop 127 xs 0.1 kh 10 report "" lines 0
        stopLine 0 stopTrack 0 stopTick 0 redraw 0 generation 0 outlined 0 gridIds {} colours 0
        selectionId ""
        bars,state idle secs,state idle bars,pipe "" secs,pipe ""
    }
    # Roll colours: background, the rows of black keys, beat and bar lines.
    variable colours {bg #ffffff blackrow #eef0f3 beat #e3e5e8 bar #a9adb3 damage #c0392b}
    # Track colours, in the order of the tracks that hold notes; chosen to stay apart.
    variable palette {#1f6fb4 #d9480f #2b8a3e #9c36b5 #c2255c #0b7285 #e67700 #5c940d
                      #364fc7 #862e9c #a61e4d #087f5b #5f3dc4 #d6336c #1864ab #495057}
    variable pitchNames {c c# d d# e f f# g g# a a# b}
    variable gm {
        "Acoustic Grand Piano" "Bright Acoustic Piano" "Electric Grand Piano" "Honky-tonk Piano"
        "Electric Piano 1" "Electric Piano 2" "Harpsichord" "Clavinet" "Celesta" "Glockenspiel"
        "Music Box" "Vibraphone" "Marimba" "Xylophone" "Tubular Bells" "Dulcimer"
        "Drawbar Organ" "Percussive Organ" "Rock Organ" "Church Organ" "Reed Organ" "Accordion"
        "Harmonica" "Tango Accordion" "Acoustic Guitar (nylon)" "Acoustic Guitar (steel)"
        "Electric Guitar (jazz)" "Electric Guitar (clean)" "Electric Guitar (muted)"
        "Overdriven Guitar" "Distortion Guitar" "Guitar Harmonics" "Acoustic Bass"
        "Electric Bass (finger)" "Electric Bass (pick)" "Fretless Bass" "Slap Bass 1"
        "Slap Bass 2" "Synth Bass 1" "Synth Bass 2" "Violin" "Viola" "Cello" "Contrabass"
        "Tremolo Strings" "Pizzicato Strings" "Orchestral Harp" "Timpani" "String Ensemble 1"
        "String Ensemble 2" "Synth Strings 1" "Synth Strings 2" "Choir Aahs" "Voice Oohs"
        "Synth Voice" "Orchestra Hit" "Trumpet" "Trombone" "Tuba" "Muted Trumpet" "French Horn"
        "Brass Section" "Synth Brass 1" "Synth Brass 2" "Soprano Sax" "Alto Sax" "Tenor Sax"
        "Baritone Sax" "Oboe" "English Horn" "Bassoon" "Clarinet" "Piccolo" "Flute" "Recorder"
        "Pan Flute" "Blown Bottle" "Shakuhachi" "Whistle" "Ocarina" "Lead 1 (square)"
        "Lead 2 (sawtooth)" "Lead 3 (calliope)" "Lead 4 (chiff)" "Lead 5 (charang)"
        "Lead 6 (voice)" "Lead 7 (fifths)" "Lead 8 (bass + lead)" "Pad 1 (new age)"
        "Pad 2 (warm)" "Pad 3 (polysynth)" "Pad 4 (choir)" "Pad 5 (bowed)" "Pad 6 (metallic)"
        "Pad 7 (halo)" "Pad 8 (sweep)" "FX 1 (rain)" "FX 2 (soundtrack)" "FX 3 (crystal)"
        "FX 4 (atmosphere)" "FX 5 (brightness)" "FX 6 (goblins)" "FX 7 (echoes)"
        "FX 8 (sci-fi)" "Sitar" "Banjo" "Shamisen" "Koto" "Kalimba" "Bagpipe" "Fiddle" "Shanai"
        "Tinkle Bell" "Agogo" "Steel Drums" "Woodblock" "Taiko Drum" "Melodic Tom" "Synth Drum"
        "Reverse Cymbal" "Guitar Fret Noise" "Breath Noise" "Seashore" "Bird Tweet"
        "Telephone Ring" "Helicopter" "Applause" "Gunshot"
    }
    # Widgets.
    variable W
    array set W {
        roll .body.view.roll ruler .body.view.ruler keys .body.view.keys
        hbar .body.view.hbar vbar .body.view.vbar tree .body.tracks.tree
        status .status damage .damage
    }
    # Heights of the ruler's three rows (bars, then tempos and markers, then lyrics).
    variable rulerRow 17
    variable usage "usage: midiview \[-n\] \[-o picture.png|picture.ps\] \[-g WIDTHxHEIGHT\] \[file.mid\]
       midiview --help | --version
  -o FILE   draw the whole file, write it to FILE (PNG, or PostScript for .ps or .eps) and exit
  -n        draw the whole file, write its notes to standard output, one a line, and exit
  -g WxH    the window's size in pixels (default 1200x800)
A file whose name begins with - is named by a path, as ./-name.mid."
}

# --- Finding midilist -----------------------------------------------------------------------

# Returns the midilist to run: the one installed beside this script (same folder), or, run
# from a build tree, the build's converter/midilist. A symbolic link to the script is followed
# first, so a link in another folder still finds its own midilist. Returns "" for none.
proc midiview::find_midilist {script} {
    set path [file normalize $script]
    for {set hops 0} {$hops < 16 && [file type $path] eq "link"} {incr hops} {
        set path [file normalize [file join [file dirname $path] [file readlink $path]]]
    }
    set dir [file dirname $path]
    foreach candidate [list [file join $dir midilist] [file join $dir .. converter midilist]] {
        if {[file isfile $candidate] && [file executable $candidate]} {
            return [file normalize $candidate]
        }
    }
    return ""
}

# Returns the file name as midilist must get it: with ./ before a name that begins with -,
# which midilist would read as flags, or with <, >, 2>, | or &, which Tcl's pipeline syntax
# would read as a redirection (such a name cannot be absolute); any other name as it is, so
# that midilist's reports name the file as the user did.
proc midiview::midilist_arg {name} {
    if {[regexp {^([-<>|&]|2>)} $name]} {
        return ./$name
    }
    return $name
}

# --- Reading the listings --------------------------------------------------------------------

# Closes a pipe from midilist and returns {status report}: 0 and "" after a complete
# listing, otherwise 1 and what midilist wrote on its standard error stream.
proc midiview::close_pipe {pipe} {
    fconfigure $pipe -blocking 1
    if {[catch {close $pipe} report options]} {
        set code [dict get $options -errorcode]
        if {[lindex $code 0] eq "CHILDSTATUS" || $report ne ""} {
            return [list 1 $report]
        }
        return [list 1 "midilist failed: $report"]
    }
    return {0 {}}
}

# Starts midilist with a time flag ("" for ticks) on a file; returns the pipe.
proc midiview::start_listing {flag file} {
    variable S
    set command [list $S(midilist)]
    if {$flag ne ""} {
        lappend command $flag
    }
    lappend command [midilist_arg $file]
    set pipe [open |$command r]
    fconfigure $pipe -translation lf -encoding iso8859-1 -buffersize 1048576
    return $pipe
}

# Reads the tick listing from a pipe and pairs its notes. Fills S(notes), the tracks, the
# signatures, tempos and texts, and S(lines), the number of listing lines.
#
# Notes are paired as sequencers do: a note-on with velocity 0 is a note-off; of the notes of
# one key on one channel that overlap, a note-off ends the earliest open one (first in, first
# out: a queue per channel and key, with a head index so that any number of open notes costs
# no copying); a note still open at its track's end (its last event, or the last line of a
# listing cut short) ends there and is marked open; a note-off with no open note is counted
# as a stray. Each note's rectangle is made as soon as the note is paired, in units of ticks
# and keys, for place_notes to scale. The loop is the hot path of a large file: it keeps its
# state in local variables and arrays, reads 1 MB at a time, and touches a line's fields only
# as far as its kind needs.
proc midiview::read_ticks {pipe} {
    variable S
    variable W
    set notes {}
    set sigs {}
    set tempos {}
    set texts {}
    set track 0
    set lineno -1
    set last 0
    set lastLine -1
    set strays 0
    set name ""
    set programs {}
    set carry ""
    set trackStart 0
    set roll $W(roll)
    set first ""
    set kmin 1000
    set kmax -1
    set tmin 0
    while 1 {
        set chunk [read $pipe 1048576]
        if {$chunk eq ""} {
            if {[eof $pipe]} break
            continue
        }
        set lines [split $carry$chunk \n]
        set carry [lindex $lines end]
        foreach line [lrange $lines 0 end-1] {
            incr lineno
            lassign [split $line " "] t kw a b c
            if {$kw eq "On" || $kw eq "Off"} {
                set last $t
                set lastLine $lineno
                # The queue of a channel and key: a list of {start velocity line} of each
                # open note, and the index of the first still open.
                set k $a,$b
                if {$kw eq "On" && $c ne "v=0"} {
                    lappend open($k) [list $t $c $lineno]
                    if {![info exists head($k)]} {
                        set head($k) 0
                    }
                } elseif {[info exists head($k)]} {
                    lassign [lindex $open($k) $head($k)] start velocity onLine
                    if {[incr head($k)] == [llength $open($k)]} {
                        unset open($k) head($k)
                    }
                    set key [string range $b 2 end]
                    set velocity [string range $velocity 2 end]
                    lappend notes "$track [string range $a 3 end] $key $start $t $velocity $onLine $lineno 0"
                    if {![info exists fill($track)]} {
                        set fill($track) [track_fills $track]
                    }
                    set id [$roll create rectangle $start [expr {-1 - $key}] $t -$key \
                                -fill [lindex $fill($track) $velocity] -outline "" -tags t$track]
                    if {$first eq ""} {
                        set first $id
                    }
                    set seen($a) 1
                    if {$key < $kmin} {set kmin $key}
                    if {$key > $kmax} {set kmax $key}
                    if {$start < $tmin} {set tmin $start}
                } else {
                    incr strays
                    set seen($a) 1
                }
                continue
            }
            switch -exact -- $kw {
                Par - Pb - PoPr - ChPr {
                    set last $t
                    set lastLine $lineno
                    set seen($a) 1
                }
                PrCh {
                    set last $t
                    set lastLine $lineno
                    set seen($a) 1
                    set program [list [string range $a 3 end] [string range $b 2 end]]
                    if {$program ni $programs} {
                        lappend programs $program
                    }
                }
                Meta {
                    set last $t
                    set lastLine $lineno
                    set quote [string first \" $line]
                    if {$quote >= 0} {
                        set text [string range $line $quote+1 end-1]
                        switch -exact -- $a {
                            TrkName - SeqName {
                                if {$name eq ""} {
                                    set name $text
                                }
                            }
                            Lyric - Marker - Cue - Text {
                                lappend texts [list $t $a $text $track]
                            }
                        }
                    }
                }
                Tempo {
                    set last $t
                    set lastLine $lineno
                    lappend tempos [list $t $a $lineno $track]
                }
                TimeSig {
                    set last $t
                    set lastLine $lineno
                    lappend sigs [list $t $a $lineno $track]
                }
                default {
                    switch -exact -- $t {
                        MTrk {
                            incr track
                            array unset open
                            array unset head
                            array unset seen
                            set strays 0
                            set name ""
                            set programs {}
                            set last 0
                            set lastLine $lineno
                            set trackStart [llength $notes]
                        }
                        TrkEnd {
                            close_open_notes $track $last $lastLine
                            store_track $track $name [array names seen] $programs $strays $last \
                                [expr {[llength $notes] - $trackStart}]
                        }
                        MFile {
                            read_header $line
                        }
                        default {
                            # SysEx, Arb, SeqNr, KeySig, SMPTE, SeqSpec, Meta 0xtt: a time only.
                            set last $t
                            set lastLine $lineno
                        }
                    }
                }
            }
        }
    }
    if {$carry ne ""} {
        # midilist ends every line; a last piece without its newline is not taken.
        incr lineno
    }
    # A listing cut short inside a track: the notes still open end at its last line.
    if {$track > 0 && ![info exists S(t,$track,end)]} {
        close_open_notes $track $last $lastLine
        store_track $track $name [array names seen] $programs $strays $last \
            [expr {[llength $notes] - $trackStart}]
    }
    set S(notes) $notes
    set S(firstId) $first
    set S(tmin) $tmin
    set S(kmin) $kmin
    set S(kmax) $kmax
    set S(sigs) [lsort -integer -index 0 $sigs]
    set S(tempos) [lsort -integer -index 0 $tempos]
    set S(texts) [lsort -integer -index 0 [karaoke_lyrics $texts]]
    set S(tracks) $track
    set S(lines) [expr {$lineno + 1}]
    set S(stopTrack) $track
    set S(stopTick) $last
}

# Returns the texts that the ruler shows, {tick kind text track}: lyrics, markers and cue
# points, and the lyrics of a karaoke (.kar) file, which are text events of a track that has
# one beginning with @ (its title and such, which are left out), as lyrics.
proc midiview::karaoke_lyrics {texts} {
    foreach text $texts {
        lassign $text tick kind value track
        if {$kind eq "Text" && [string index $value 0] eq "@"} {
            set karaoke($track) 1
        }
    }
    set kept {}
    foreach text $texts {
        lassign $text tick kind value track
        if {$kind ne "Text"} {
            lappend kept $text
        } elseif {[info exists karaoke($track)] && [string index $value 0] ne "@"} {
            lappend kept [list $tick Lyric $value $track]
        }
    }
    return $kept
}

# Ends the notes still open in a track at time end, listing line endLine, marked open. It
# works on read_ticks's variables, by their names: the notes, the queues (open, head), the
# channels seen and the range of keys and ticks.
proc midiview::close_open_notes {track end endLine} {
    upvar 1 notes notes open open head head seen seen kmin kmin kmax kmax tmin tmin roll roll \
        fill fill first first
    foreach k [lsort [array names head]] {
        regexp {^ch=([0-9]+),n=([0-9]+)$} $k -> channel key
        set seen(ch=$channel) 1
        foreach pending [lrange $open($k) $head($k) end] {
            lassign $pending start velocity onLine
            set velocity [string range $velocity 2 end]
            lappend notes "$track $channel $key $start $end $velocity $onLine $endLine 1"
            if {![info exists fill($track)]} {
                set fill($track) [track_fills $track]
            }
            set id [$roll create rectangle $start [expr {-1 - $key}] $end -$key \
                        -fill [lindex $fill($track) $velocity] -outline "" -tags t$track]
            if {$first eq ""} {
                set first $id
            }
            if {$key < $kmin} {set kmin $key}
            if {$key > $kmax} {set kmax $key}
            if {$start < $tmin} {set tmin $start}
        }
    }
    array unset open
    array unset head
}

# Keeps what the track list shows of a track.
proc midiview::store_track {track name seen programs strays end notes} {
    variable S
    set channels {}
    foreach a $seen {
        lappend channels [string range $a 3 end]
    }
    set S(t,$track,name) $name
    set S(t,$track,channels) [lsort -integer -unique $channels]
    set S(t,$track,programs) $programs
    set S(t,$track,strays) $strays
    set S(t,$track,end) $end
    set S(t,$track,notes) $notes
    set S(t,$track,shown) 1
    set S(t,$track,state) normal
    if {![info exists S(t,$track,colour)]} {
        # No note: a grey in the legend.
        set S(t,$track,colour) #9aa0a6
        set S(t,$track,edge) #5f6368
    }
}

# Takes the MFile line: format, tracks, and the division or an SMPTE rate and resolution.
proc midiview::read_header {line} {
    variable S
    set fields [split $line " "]
    set S(format) [lindex $fields 1]
    set S(ntracks) [lindex $fields 2]
    if {[llength $fields] == 5} {
        set S(smpte) 1
        set S(division) [expr {-[lindex $fields 3] * [lindex $fields 4]}]
    } else {
        set S(smpte) 0
        set S(division) [lindex $fields 3]
    }
}

# --- The bars and seconds listings ------------------------------------------------------------
#
# Bars and seconds come from midilist itself, from its listings with -g (bar.beat.tick) and
# -s (seconds), whose n-th line is the same event as the n-th line of the tick listing: the
# view only ever takes the first field of a line it needs, and does no arithmetic of its own
# on tempos. Of the three listings only the tick listing is parsed. The other two are started
# only when something first needs them and read only as far as it needs: the ruler wants the
# lines of the time signatures (at the start of a listing, in the first track), a note in
# the status line wants its own two lines. In the window they are then read on in the
# background, a chunk at a time, so that a note is ready when it is pointed at. A chunk is
# kept as the list of its lines, as `split` makes it in C, and a line's first field is cut
# out when it is asked for. So a picture made headless (-o) costs one more midilist of a few
# lines, and the full cost (two more midilist runs and a split of each) falls on the
# window, after the first picture is up.
#
# Per form (bars, secs): S(FORM,pipe) (or ""), S(FORM,lines) the lines read so far,
# S(FORM,carry) the piece of a line after the last newline, S(FORM,state) one of idle (not
# started), reading, done, or failed (midilist has no such flag, or its listing does not
# match the tick listing: no stamps are then shown).

# Starts the listing of a form.
proc midiview::stamps_start {form} {
    variable S
    set S($form,lines) {}
    set S($form,carry) ""
    if {[catch {start_listing [dict get {bars -g secs -s} $form] $S(file)} pipe]} {
        set S($form,state) failed
        return
    }
    set S($form,pipe) $pipe
    set S($form,state) reading
}

# Reads one chunk of a form's listing; at its end closes the pipe and checks the listing:
# it holds when it has as many lines as the tick listing and ended as that one did.
proc midiview::stamps_chunk {form} {
    variable S
    set pipe $S($form,pipe)
    set chunk [read $pipe 1048576]
    if {$chunk ne ""} {
        set lines [split $S($form,carry)$chunk \n]
        set S($form,carry) [lindex $lines end]
        lappend S($form,lines) {*}[lrange $lines 0 end-1]
        return
    }
    if {![eof $pipe]} {
        return
    }
    set S($form,pipe) ""
    set failed [lindex [close_pipe $pipe] 0]
    set whole [expr {$S(report) eq ""}]
    if {[llength $S($form,lines)] == $S(lines) && $failed != $whole} {
        set S($form,state) done
    } else {
        set S($form,state) failed
        set S($form,lines) {}
    }
}

# Returns the time prefix of listing line n in a form (bars or secs), or "" when midilist
# does not give that form.
proc midiview::stamp {form n} {
    variable S
    if {$S($form,state) eq "idle"} {
        stamps_start $form
    }
    while {$S($form,state) eq "reading" && $n >= [llength $S($form,lines)]} {
        stamps_chunk $form
    }
    if {$S($form,state) eq "failed"} {
        return ""
    }
    set line [lindex $S($form,lines) $n]
    return [string range $line 0 [string first " " $line]-1]
}

# Reads the forms on in the background while the window is idle, a chunk at a time.
proc midiview::stamps_background {generation} {
    variable S
    if {$generation != $S(generation)} {
        return
    }
    set more 0
    foreach form {bars secs} {
        if {$S($form,state) eq "idle"} {
            stamps_start $form
        }
        if {$S($form,state) eq "reading"} {
            stamps_chunk $form
            set more 1
        }
    }
    if {$more} {
        after 5 [list midiview::guard midiview::stamps_background $generation]
    }
}

# Closes the listings of the forms that are still being read.
proc midiview::stamps_stop {} {
    variable S
    foreach form {bars secs} {
        if {[info exists S($form,pipe)] && $S($form,pipe) ne ""} {
            catch {close $S($form,pipe)}
        }
        set S($form,pipe) ""
        set S($form,state) idle
        set S($form,lines) {}
    }
}

# Forgets the file shown: notes, tracks, stamps, the report and every item drawn.
proc midiview::clear {} {
    variable S
    variable W
    stamps_stop
    incr S(generation)
    array unset S t,*
    array set S {
        notes {} tracks 0 solo 0 sigs {} tempos {} texts {} report "" selected -1
        tmin 0 tmax 0 kmin 60 kmax 60 keytop 127 stopLine 0 stopTrack 0 stopTick 0
        format 0 division 96 smpte 0 ntracks 0 lines 0 gridIds {} selectionId "" colours 0
    }
    foreach c [list $W(roll) $W(ruler) $W(keys)] {
        $c delete all
    }
    $W(tree) delete [$W(tree) children {}]
}

# Lists a file with midilist in ticks, reads and pairs the notes. Returns 1 when the file
# could be read to its end, 0 after a report (S(report)).
proc midiview::load {file} {
    variable S
    clear
    set S(file) $file
    if {[catch {start_listing "" $file} pipe]} {
        set S(report) "cannot run midilist: $pipe"
        return 0
    }
    read_ticks $pipe
    lassign [close_pipe $pipe] failed report
    set S(stopLine) $S(lines)
    if {$failed} {
        set S(report) [string trimright $report \n]
        if {$S(report) eq ""} {
            set S(report) "midilist failed"
        }
    }
    measure_notes
    return [expr {!$failed}]
}

# Works out the range of ticks of the file (every event's, the last of each track) and the key
# rows to draw, from the range of the notes that read_ticks kept.
proc midiview::measure_notes {} {
    variable S
    set tmax 0
    for {set t 1} {$t <= $S(tracks)} {incr t} {
        set tmax [expr {max($tmax, $S(t,$t,end))}]
    }
    if {$S(kmax) < 0} {
        # No note: the range of a piano.
        set S(kmin) 21
        set S(kmax) 108
    }
    set S(tmax) $tmax
    set S(keytop) [expr {max(127, $S(kmax))}]
}

# --- Colours ----------------------------------------------------------------------------------

# Returns a colour between white (f = 0) and colour (f = 1), as #rrggbb.
proc midiview::mix {colour f} {
    scan $colour "#%2x%2x%2x" r g b
    return [format "#%02x%02x%02x" [expr {round(255 - (255 - $r) * $f)}] \
                [expr {round(255 - (255 - $g) * $f)}] [expr {round(255 - (255 - $b) * $f)}]]
}

# Returns a colour darkened by the factor f (0 to 1).
proc midiview::darken {colour f} {
    scan $colour "#%2x%2x%2x" r g b
    return [format "#%02x%02x%02x" [expr {round($r * $f)}] [expr {round($g * $f)}] \
                [expr {round($b * $f)}]]
}

# Returns the fill of a note of a track colour at a velocity, in eight shades: the colour
# mixed with white, from 30 % of it for velocities 0 to 15 up to all of it for 112 to 127
# (velocities above 127, which only a damaged file has, as 127). Eight shades rather than 128
# because the canvas takes twice as long over a hundred thousand notes in hundreds of
# colours. The manual page gives the same rule.
proc midiview::shade {colour velocity} {
    set level [expr {min($velocity, 127) / 16}]
    return [mix $colour [expr {0.3 + 0.1 * $level}]]
}

# Gives a track its colour, the next of the palette (so the tracks that have notes get theirs
# in track order), and its outline; returns the fills of its notes, by velocity 0 to 255.
proc midiview::track_fills {track} {
    variable S
    variable palette
    set colour [lindex $palette [expr {$S(colours) % [llength $palette]}]]
    incr S(colours)
    set S(t,$track,colour) $colour
    set S(t,$track,edge) [darken $colour 0.62]
    set fills {}
    for {set v 0} {$v < 256} {incr v} {
        lappend fills [shade $colour $v]
    }
    return $fills
}

# --- Drawing ----------------------------------------------------------------------------------
#
# The way of drawing: every note is one canvas rectangle, made once per file as the listing
# is read (see place_notes) and tagged with its track (t1, t2, ...), note i being item
# firstId+i. A canvas holds a hundred thousand
# rectangles in some tens of megabytes and makes them at a few microseconds each, less than
# reading the listing takes; from then on the canvas does the work in C: a zoom is one
# `scale` of every item, a scroll the canvas's own, hiding a track one itemconfigure of its
# tag, and hovering a binding on the track tags (measured on the benchmark's 1 MB file of
# 96,000 notes: about 50 ms a zoom or scroll step, redraw included). Only what depends on the
# zoom and on the part in view, the ruler, the bar and beat lines and the keyboard, is drawn
# again, for the part in view (and a screen either side), after each change, coalesced into
# one redraw with `after idle`. Drawing only the notes in view would gain nothing where it
# matters, the first picture of the whole file; an image would lose the per-note binding and
# cost more per note (a photo `put` of a rectangle took twice a canvas rectangle here).

# Returns the canvas y of the top of a key's row.
proc midiview::key_y {key} {
    variable S
    return [expr {($S(keytop) - $key) * $S(kh)}]
}

# Puts the notes, which read_ticks made in units of ticks and keys (a note of key k from y
# -(k+1) to -k), at the scale in S(xs) and S(kh), key keytop's row at the top; and draws the
# marks of the notes that their track's end closed. One scale and one move of every item,
# which the canvas does in C: so the notes are made as the listing is read, with no second
# pass over them.
proc midiview::place_notes {} {
    variable S
    variable W
    set c $W(roll)
    for {set t 1} {$t <= $S(tracks)} {incr t} {
        # Only the tracks that have notes: a file can hold 65,535 empty tracks, and every
        # binding costs at the end, when Tk takes them down one by one.
        if {$S(t,$t,notes) == 0} {
            continue
        }
        foreach {event command} {<Enter> on_enter_note <Leave> on_leave_note <Button-1> on_click_note} {
            $c bind t$t $event [list midiview::guard midiview::$command]
        }
    }
    set xs $S(xs)
    set kh $S(kh)
    $c scale all 0 0 $xs $kh
    $c move all 0 [expr {($S(keytop) + 1) * $kh}]
    set S(outlined) 0
    outline_notes
    # The mark of a note that its track's end closed: a bar at its end. Few, so a pass over
    # the notes' strings, which `string match` reads in C.
    foreach note $S(notes) {
        if {[string match {* 1} $note]} {
            scan $note {%d %d %d %d %d} t channel key start end
            set y [key_y $key]
            $c create line [expr {$end * $xs}] $y [expr {$end * $xs}] [expr {$y + $kh}] \
                -width 3 -fill #000000 -tags [list mark m$t]
        }
    }
}

# Gives the notes an outline of their track's colour, darker, once a quarter note is 12
# pixels wide or more, so that repeated notes stand apart; and takes it away again below
# that, where the outlines would cover the fills (and cost as much again to draw).
proc midiview::outline_notes {} {
    variable S
    variable W
    set wanted [expr {$S(xs) * $S(division) >= 12 && $S(kh) >= 3 && !$S(smpte)}]
    if {$wanted == $S(outlined)} {
        return
    }
    set S(outlined) $wanted
    for {set t 1} {$t <= $S(tracks)} {incr t} {
        if {$S(t,$t,notes) > 0} {  # each itemconfigure of a tag looks at every item
            $W(roll) itemconfigure t$t -outline [expr {$wanted ? $S(t,$t,edge) : ""}]
        }
    }
}

# Returns the canvas x range in view, as {left right}.
proc midiview::x_in_view {} {
    variable W
    set c $W(roll)
    return [list [$c canvasx 0] [$c canvasx [winfo width $c]]]
}

# Sets the scroll region of the roll, the ruler and the keyboard from the scale.
proc midiview::set_region {} {
    variable S
    variable W
    set left [expr {$S(tmin) * $S(xs) - 4}]
    set right [expr {$S(tmax) * $S(xs) + 4}]
    set bottom [expr {($S(keytop) + 1) * $S(kh)}]
    $W(roll) configure -scrollregion [list $left 0 $right $bottom]
    $W(ruler) configure -scrollregion [list $left 0 $right 1]
    $W(keys) configure -scrollregion [list 0 0 1 $bottom]
}

# Returns the bars of the file as segments {tick length beat number}: from tick on, bars of
# length ticks with beats of beat ticks, the first numbered number. They come from the time
# signatures (4/4 from tick 0 when there is none, and before the first); a signature that
# makes no bar (a numerator or a beat of 0 ticks) gives a segment of length 0, which draws no
# bar. The number of the first bar of a segment is the bar of midilist's bars listing (-g) on
# the signature's line, which is the bar it starts; without that listing it is counted here,
# by midilist's rule: the bar in progress at the signature, so that a signature in the middle
# of a bar starts a new bar with the same number.
proc midiview::bar_segments {} {
    variable S
    if {$S(smpte)} {
        return {}
    }
    set division $S(division)
    set segments [list [list 0 [expr {4 * $division}] $division 1]]
    # The signatures of the first track that has any: a format 1 file keeps them there.
    set first [lindex [lsort -integer -index 3 $S(sigs)] 0 3]
    foreach sig $S(sigs) {
        lassign $sig tick value line track
        if {$tick < 0 || $track != $first} {
            continue
        }
        lassign [split $value /] numerator denominator
        set beat 0
        if {[string is integer -strict $denominator] && $denominator > 0} {
            set beat [expr {4 * $division / $denominator}]
        }
        set length 0
        if {[string is integer -strict $numerator] && $numerator > 0 && $beat > 0} {
            set length [expr {$numerator * $beat}]
        }
        lassign [lindex $segments end] from previous
        set number [lindex $segments end 3]
        if {$previous > 0} {
            incr number [expr {($tick - $from) / $previous}]
        }
        if {[regexp {^(-?[0-9]+)\.} [stamp bars $line] -> bar]} {
            set number $bar
        }
        if {$tick == $from} {
            lset segments end [list $tick $length $beat $number]
        } else {
            lappend segments [list $tick $length $beat $number]
        }
    }
    return $segments
}

# Returns the step, a power of two, at which things gap pixels apart each fall at least room
# pixels apart, or 0 when none does. Powers of two, so that a coarser step's bars are among a
# finer one's (labels fall on lines), and phrases of 4, 8 and 16 bars show.
proc midiview::step_for {gap room} {
    if {$gap <= 0} {
        return 0
    }
    for {set step 1} {$step * $gap < $room} {set step [expr {$step * 2}]} {
        if {$step > (1 << 40)} {
            return 0
        }
    }
    return $step
}

# Draws the ruler and the grid (rows of black keys, beat and bar lines) of the part in view.
proc midiview::draw_view {} {
    variable S
    variable W
    variable colours
    variable rulerRow
    set S(redraw) 0
    if {![winfo exists $W(roll)]} {
        return
    }
    set c $W(roll)
    set r $W(ruler)
    # The grid's items are kept by id, and deleted and lowered by id: a tag would be looked
    # for among every note, at each redraw.
    $c delete {*}$S(gridIds)
    set S(gridIds) {}
    $r delete all
    lassign [x_in_view] left right
    set width [expr {$right - $left}]
    set left [expr {$left - $width}]
    set right [expr {$right + $width}]
    set xs $S(xs)
    set bottom [expr {($S(keytop) + 1) * $S(kh)}]
    # The rows of the black keys.
    for {set key 0} {$key <= $S(keytop)} {incr key} {
        if {[lindex {0 1 0 1 0 0 1 0 1 0 1 0} [expr {$key % 12}]]} {
            set y [key_y $key]
            lappend S(gridIds) [$c create rectangle $left $y $right [expr {$y + $S(kh)}] \
                                    -fill [dict get $colours blackrow] -outline {}]
        }
    }
    set t0 [expr {$left / $xs}]
    set t1 [expr {$right / $xs}]
    set segments [bar_segments]
    set n [llength $segments]
    set labelRight -1e300 ;# where the last bar number drawn ends
    for {set s 0} {$s < $n} {incr s} {
        lassign [lindex $segments $s] from length beat number
        set to [expr {$s + 1 < $n ? [lindex $segments $s+1 0] : max($S(tmax), $from) + 1}]
        if {$length <= 0 || $to < $t0 || $from > $t1} {
            continue
        }
        set barStep [step_for [expr {$length * $xs}] 8]
        set labelStep [step_for [expr {$length * $xs}] 34]
        if {$barStep == 0} {
            continue
        }
        # The first bar in view whose number is a multiple of the step, and the first of the
        # segment, which has its line and label whatever its number.
        set k [expr {max(0, int(floor(($t0 - $from) / double($length))))}]
        set k [expr {$k - ($number + $k) % $barStep}]
        if {$k < 0} {
            set k 0
        }
        set beats [expr {$beat * $xs >= 6 && $barStep == 1}]
        for {} {$from + $k * $length < $to && $from + $k * $length <= $t1} {incr k $barStep} {
            set tick [expr {$from + $k * $length}]
            set x [expr {$tick * $xs}]
            if {$beats} {
                for {set b $beat} {$b < $length && $tick + $b < $to} {incr b $beat} {
                    set bx [expr {($tick + $b) * $xs}]
                    lappend S(gridIds) [$c create line $bx 0 $bx $bottom -fill [dict get $colours beat]]
                    $r create line $bx [expr {$rulerRow - 4}] $bx $rulerRow -fill #8a8f96
                }
            }
            lappend S(gridIds) [$c create line $x 0 $x $bottom -fill [dict get $colours bar]]
            $r create line $x 0 $x $rulerRow -fill #5f6368
            set bar [expr {$number + $k}]
            if {$labelStep > 0 && ($bar % $labelStep == 0 || $k == 0) && $x + 3 >= $labelRight} {
                $r create text [expr {$x + 3}] 1 -anchor nw -text $bar -font MidiviewSmall \
                    -fill #202124 -tags barnumber
                set labelRight [expr {$x + 3 + [font measure MidiviewSmall $bar] + 6}]
            }
            if {$k == 0 && $barStep > 1} {
                # From the segment's first bar on to the multiples of the step.
                set k [expr {$k - ($number + $k) % $barStep}]
            }
        }
    }
    # Under the notes, in the order made: the rows, then the beat lines, then the bar lines.
    foreach id [lreverse $S(gridIds)] {
        $c lower $id
    }
    draw_ruler_texts $t0 $t1
    if {$S(report) ne "" && $S(lines) > 0} {
        set x [expr {$S(stopTick) * $xs}]
        lappend S(gridIds) [$c create line $x 0 $x $bottom -fill [dict get $colours damage] \
                                -width 2 -dash {6 3}]
        $r create line $x 0 $x [expr {3 * $rulerRow}] -fill [dict get $colours damage] -width 2
    }
    $r create line $left [expr {$rulerRow + 0.5}] $right [expr {$rulerRow + 0.5}] -fill #c4c7cc
    $r create line $left [expr {2 * $rulerRow + 0.5}] $right [expr {2 * $rulerRow + 0.5}] \
        -fill #e3e5e8
    draw_keys
}

# Draws the labels of the ruler's second and third rows between ticks t0 and t1: tempo
# changes and time signatures, markers and cue points, then lyrics. A label that would touch
# the one before it in its row is left out; it shows when the view is zoomed in.
proc midiview::draw_ruler_texts {t0 t1} {
    variable S
    variable W
    variable rulerRow
    set r $W(ruler)
    set xs $S(xs)
    set labels {}
    foreach tempo $S(tempos) {
        lassign $tempo tick value
        if {[string is integer -strict $value] && $value > 0} {
            lappend labels [list $tick 1 [format "\u2669=%.4g" [expr {60000000.0 / $value}]] #1f4e8c]
        }
    }
    foreach sig $S(sigs) {
        lappend labels [list [lindex $sig 0] 1 [lindex $sig 1] #202124]
    }
    foreach text $S(texts) {
        lassign $text tick kind value
        if {$kind eq "Lyric"} {
            lappend labels [list $tick 2 $value #444950]
        } else {
            lappend labels [list $tick 1 $value #a8071a]
        }
    }
    set right(1) -1e300
    set right(2) -1e300
    foreach label [lsort -real -index 0 $labels] {
        lassign $label tick row text colour
        if {$tick < $t0 || $tick > $t1} {
            continue
        }
        set x [expr {$tick * $xs + 2}]
        if {$x < $right($row) + 4} {
            continue
        }
        if {[string length $text] > 40} {
            set text "[string range $text 0 38]\u2026"
        }
        $r create line [expr {$x - 2}] [expr {$row * $rulerRow + 2}] [expr {$x - 2}] \
            [expr {($row + 1) * $rulerRow - 1}] -fill $colour -tags label
        $r create text $x [expr {$row * $rulerRow + 1}] -anchor nw -text $text -fill $colour \
            -font MidiviewSmall -tags [list label text]
        set right($row) [expr {$x + [font measure MidiviewSmall $text]}]
    }
}

# Returns midilist's name of a key: the pitch class and the key divided by 12 (c5 is 60).
proc midiview::note_name {key} {
    variable pitchNames
    return [lindex $pitchNames [expr {$key % 12}]][expr {$key / 12}]
}

# Draws the keyboard strip as a keyboard on its side: a white row per key, black keys as
# shorter dark bars over them, a line between the white keys that meet (b and c, e and f)
# and labels at the right, in the white part, with midilist's note names: every key when the
# rows are tall enough, otherwise every c (and fewer still when even those would touch).
proc midiview::draw_keys {} {
    variable S
    variable W
    set k $W(keys)
    $k delete all
    set kh $S(kh)
    set width [winfo width $k]
    set black [expr {round($width * 0.42)}]
    set every [expr {$kh >= 12}]
    set bottom [expr {($S(keytop) + 1) * $kh}]
    $k create rectangle 0 0 $width $bottom -fill #ffffff -outline ""
    set lastLabel 1e300 ;# the centre of the last label drawn, below this key
    for {set key 0} {$key <= $S(keytop)} {incr key} {
        set y [key_y $key]
        set class [expr {$key % 12}]
        if {[lindex {0 1 0 1 0 0 1 0 1 0 1 0} $class]} {
            $k create rectangle 0 $y $black [expr {$y + $kh}] -fill #3c4043 -outline ""
        } elseif {$class == 4 || $class == 11} {
            $k create line 0 $y $width $y -fill #bdc1c6
        }
        set centre [expr {$y + $kh / 2.0}]
        if {($every || $class == 0) && $lastLabel - $centre >= 11} {
            $k create text [expr {$width - 3}] $centre -anchor e -text [note_name $key] \
                -font MidiviewSmall -fill #202124
            set lastLabel $centre
        }
    }
    $k create line [expr {$width - 0.5}] 0 [expr {$width - 0.5}] $bottom -fill #bdc1c6
}

# Schedules one redraw of the ruler, the grid and the keyboard, however many changes ask.
proc midiview::schedule_redraw {} {
    variable S
    if {!$S(redraw)} {
        set S(redraw) 1
        after idle [list midiview::guard midiview::draw_view]
    }
}

# The roll's scroll commands: they move the scroll bar and the ruler or keyboard with it.
proc midiview::on_xscroll {first last} {
    variable W
    $W(hbar) set $first $last
    $W(ruler) xview moveto $first
    schedule_redraw
}
proc midiview::on_yscroll {first last} {
    variable W
    $W(vbar) set $first $last
    $W(keys) yview moveto $first
}
proc midiview::xview {args} {
    variable W
    $W(roll) xview {*}$args
}
proc midiview::yview {args} {
    variable W
    $W(roll) yview {*}$args
}

# Returns the scale that shows the whole file in the roll as it is now: {xs kh top}, top
# being the key at the top of the view.
proc midiview::fit_scale {} {
    variable S
    variable W
    set width [expr {max(50, [winfo width $W(roll)])}]
    set height [expr {max(50, [winfo height $W(roll)])}]
    set span [expr {max(1, $S(tmax) - $S(tmin))}]
    set xs [expr {($width - 8.0) / $span}]
    set low [expr {max(0, $S(kmin) - 2)}]
    set high [expr {min($S(keytop), $S(kmax) + 2)}]
    set kh [expr {min(24.0, max(1.0, double($height) / ($high - $low + 1)))}]
    return [list $xs $kh $high]
}

# Sets a new scale: the items drawn are scaled, the rest redrawn.
proc midiview::rescale {xs kh} {
    variable S
    variable W
    set fx [expr {$xs / $S(xs)}]
    set fy [expr {$kh / $S(kh)}]
    set S(xs) $xs
    set S(kh) $kh
    $W(roll) scale all 0 0 $fx $fy
    outline_notes
    set_region
    schedule_redraw
}

# Shows the whole file: every tick and the keys that hold notes.
proc midiview::fit {} {
    variable S
    variable W
    lassign [fit_scale] xs kh top
    rescale $xs $kh
    scroll_to [expr {$S(tmin) * $S(xs) - 4}] [key_y $top]
}

# Scrolls the roll so that canvas point x, y is at its top left.
proc midiview::scroll_to {x y} {
    variable W
    set c $W(roll)
    lassign [$c cget -scrollregion] left top right bottom
    if {$right > $left} {
        $c xview moveto [expr {($x - $left) / ($right - $left)}]
    }
    if {$bottom > $top} {
        $c yview moveto [expr {($y - $top) / ($bottom - $top)}]
    }
}

# Zooms by factor fx in time and fy in keys about the point at window position wx, wy of the
# roll (its centre when empty), which stays where it is.
proc midiview::zoom {fx fy {wx ""} {wy ""}} {
    variable S
    variable W
    set c $W(roll)
    if {$wx eq ""} {
        set wx [expr {[winfo width $c] / 2}]
        set wy [expr {[winfo height $c] / 2}]
    }
    set tick [expr {[$c canvasx $wx] / $S(xs)}]
    set key [expr {[$c canvasy $wy] / $S(kh)}]
    # Between a thousandth of the fit and 4 pixels a tick; keys from 1 to 60 pixels a row.
    lassign [fit_scale] fitXs
    set xs [expr {min(4.0, max($fitXs / 1000.0, $S(xs) * $fx))}]
    set kh [expr {min(60.0, max(1.0, $S(kh) * $fy))}]
    rescale $xs $kh
    scroll_to [expr {$tick * $xs - $wx}] [expr {$key * $kh - $wy}]
}

# --- The status line and the track list ---------------------------------------------------------

# Returns text cut to at most n characters, with an ellipsis when cut.
proc midiview::cut {text n} {
    if {[string length $text] > $n} {
        return "[string range $text 0 $n-2]\u2026"
    }
    return $text
}

# Returns the status line's text of note i: track, channel, note, velocity, start (as bars
# and seconds from midilist's -g and -s listings, and in ticks) and length.
proc midiview::note_text {i} {
    variable S
    scan [lindex $S(notes) $i] {%d %d %d %d %d %d %d %d %d} track channel key start end velocity \
        onLine endLine open
    set name [cut $S(t,$track,name) 48]
    set text "track $track"
    if {$name ne ""} {
        append text " \"$name\""
    }
    append text " \u00b7 channel $channel \u00b7 [note_name $key] (key $key) \u00b7 velocity $velocity"
    append text " \u00b7 start "
    set bar [stamp bars $onLine]
    set from [stamp secs $onLine]
    set to [stamp secs $endLine]
    if {$bar ne ""} {
        append text "$bar, "
    }
    if {$from ne ""} {
        append text "$from s, "
    }
    append text "tick $start \u00b7 length [expr {$end - $start}] ticks"
    if {[string is double -strict $from] && [string is double -strict $to]} {
        append text [format ", %.6f s" [expr {$to - $from}]]
    }
    if {$open} {
        append text " \u00b7 still on at the track's end"
    }
    return $text
}

# Returns a file name as the window shows it: its control characters written as midilist
# writes them in texts (\n, \r, \0, \xNN), so that a newline in a name keeps to one line.
proc midiview::visible {name} {
    variable controls
    if {![info exists controls]} {
        set controls {}
        for {set c 0} {$c < 32} {incr c} {
            lappend controls [format %c $c] [format {\x%02x} $c]
        }
        lappend controls \x7f {\x7f}
        lset controls 1 {\0}
        lset controls 21 {\n}
        lset controls 27 {\r}
    }
    return [string map $controls $name]
}

# Returns the status line's text when no note is pointed at: the file in a line.
proc midiview::summary_text {} {
    variable S
    if {$S(file) eq ""} {
        return "No file: File \u2192 Open (Ctrl+O)"
    }
    if {$S(lines) == 0} {
        return [visible [file tail $S(file)]]
    }
    set notes [llength $S(notes)]
    set division [expr {$S(smpte) ? "SMPTE, $S(division) ticks a second" : "$S(division) ticks a quarter note"}]
    return "[visible [file tail $S(file)]] \u00b7 format $S(format) \u00b7 $S(tracks) tracks \u00b7 $notes notes \u00b7 $division \u00b7 point at a note for its details"
}

proc midiview::set_status {text} {
    variable W
    $W(status) configure -text $text
}

# The bindings of the notes: hovering shows a note, clicking keeps it selected.
proc midiview::note_at_current {} {
    variable S
    variable W
    set id [$W(roll) find withtag current]
    if {$id eq "" || $S(firstId) eq ""} {
        return -1
    }
    set i [expr {$id - $S(firstId)}]
    return [expr {$i >= 0 && $i < [llength $S(notes)] ? $i : -1}]
}
proc midiview::on_enter_note {} {
    variable S
    if {$S(headless)} {
        # The pointer of a virtual screen rests where it rests: no note is pointed at.
        return
    }
    set i [note_at_current]
    if {$i >= 0} {
        set_status [note_text $i]
    }
}
proc midiview::on_leave_note {} {
    variable S
    if {$S(selected) >= 0} {
        set_status [note_text $S(selected)]
    } else {
        set_status [summary_text]
    }
}
proc midiview::on_click_note {} {
    variable S
    variable W
    set i [note_at_current]
    if {$i < 0} {
        return
    }
    set S(selected) $i
    if {$S(selectionId) ne ""} {
        $W(roll) delete $S(selectionId)
    }
    lassign [$W(roll) coords [expr {$S(firstId) + $i}]] x1 y1 x2 y2
    set S(selectionId) [$W(roll) create rectangle $x1 $y1 $x2 $y2 -outline #000000 -width 2]
    set_status [note_text $i]
}

# Returns the instrument column of a track: the General MIDI names of its programs, in the
# order of their first program change, and "percussion" for channel 10.
proc midiview::instrument_text {track} {
    variable S
    variable gm
    set names {}
    foreach program $S(t,$track,programs) {
        lassign $program channel number
        if {$channel == 10} {
            continue
        }
        set name [expr {$number < 128 ? [lindex $gm $number] : "program $number"}]
        if {$name ni $names} {
            lappend names $name
        }
    }
    if {10 in $S(t,$track,channels)} {
        lappend names "percussion"
    }
    return [join $names ", "]
}

# Fills the track list: a row per track with its colour (the legend), whether it is shown,
# its name, channels, instrument, notes and stray note-offs.
proc midiview::fill_tracks {} {
    variable S
    variable W
    set tree $W(tree)
    for {set t 1} {$t <= $S(tracks)} {incr t} {
        # One swatch per colour, not per track: Tk deletes every image at the end, and the
        # deletion of each looks at all the others (65,535 tracks took minutes).
        set image swatch[string trimleft $S(t,$t,colour) #]
        if {[catch {image width $image}]} {
            image create photo $image -width 12 -height 12
            $image put $S(t,$t,colour) -to 0 0 12 12
        }
        $tree insert {} end -id t$t -text $t -image $image -values [list \
            [shown_text $t] $S(t,$t,name) [join $S(t,$t,channels) ,] \
            [instrument_text $t] $S(t,$t,notes) $S(t,$t,strays)]
    }
}

proc midiview::shown_text {t} {
    variable S
    if {$S(solo) == $t} {
        return S
    }
    if {$S(solo)} {
        # Not drawn while another plays solo; its own setting comes back after.
        return "\u00b7"
    }
    return [expr {$S(t,$t,shown) ? "\u2713" : "\u2013"}]
}

# Shows and hides the tracks' items as the list says: a solo track alone, or every shown one.
proc midiview::apply_visibility {} {
    variable S
    variable W
    for {set t 1} {$t <= $S(tracks)} {incr t} {
        set state [expr {($S(solo) ? $S(solo) == $t : $S(t,$t,shown)) ? "normal" : "hidden"}]
        # Only a track that changes: each itemconfigure of a tag looks at every item.
        if {$state ne $S(t,$t,state)} {
            $W(roll) itemconfigure t$t -state $state
            $W(roll) itemconfigure m$t -state $state
            set S(t,$t,state) $state
        }
        $W(tree) set t$t shown [shown_text $t]
    }
}

# The track list's actions on the selected tracks: show, hide, solo (again: no solo).
proc midiview::selected_tracks {} {
    variable W
    set tracks {}
    foreach item [$W(tree) selection] {
        lappend tracks [string range $item 1 end]
    }
    return $tracks
}
proc midiview::show_tracks {shown} {
    variable S
    foreach t [selected_tracks] {
        set S(t,$t,shown) $shown
    }
    apply_visibility
}
proc midiview::toggle_track {t} {
    variable S
    set S(t,$t,shown) [expr {!$S(t,$t,shown)}]
    apply_visibility
}
proc midiview::toggle_selected {} {
    variable S
    set t [lindex [selected_tracks] 0]
    if {$t ne ""} {
        show_tracks [expr {!$S(t,$t,shown)}]
    }
}
proc midiview::solo_track {} {
    variable S
    set t [lindex [selected_tracks] 0]
    if {$t eq "" || $S(solo) == $t} {
        set S(solo) 0
    } else {
        set S(solo) $t
    }
    apply_visibility
}
proc midiview::show_all {} {
    variable S
    set S(solo) 0
    for {set t 1} {$t <= $S(tracks)} {incr t} {
        set S(t,$t,shown) 1
    }
    apply_visibility
}
proc midiview::on_tree_click {x y} {
    variable W
    set item [$W(tree) identify item $x $y]
    if {$item ne "" && [$W(tree) identify column $x $y] eq "#1"} {
        toggle_track [string range $item 1 end]
    }
}

# --- The damage bar -------------------------------------------------------------------------------

# Shows the bar across the window with midilist's report and where the listing stopped, or
# takes it away when there is none.
proc midiview::show_damage {} {
    variable S
    variable W
    if {$S(report) eq ""} {
        grid remove $W(damage)
        return
    }
    if {$S(lines) == 0} {
        set text "[cut $S(report) 400]"
    } else {
        set where "the listing stopped after line $S(lines)"
        if {$S(stopTrack) > 0} {
            append where ", in track $S(stopTrack)"
            set name [cut $S(t,$S(stopTrack),name) 40]
            if {$name ne ""} {
                append where " \"$name\""
            }
            append where " at tick $S(stopTick)"
        }
        set text "midilist: [cut $S(report) 400] \u2014 $where; everything before it is shown."
    }
    $W(damage) configure -text $text
    grid $W(damage)
}

# --- Files ----------------------------------------------------------------------------------------

# Lists and draws a file, fitted to the window. Returns 1 when midilist read it whole.
proc midiview::open_file {file} {
    variable S
    variable W
    set_status "Reading [visible [file tail $file]] \u2026"
    wm title . "midiview \u2014 [visible [file tail $file]]"
    update idletasks
    # The notes are made in units of ticks and keys (above the roll's top, out of view, for
    # the window's redraws on the way) and placed once the fit is known.
    set whole [load $file]
    fill_tracks
    # The damage bar first: it takes its height from the roll, which the fit needs.
    show_damage
    update idletasks
    lassign [fit_scale] S(xs) S(kh) top
    place_notes
    set_region
    scroll_to [expr {$S(tmin) * $S(xs) - 4}] [key_y $top]
    apply_visibility
    schedule_redraw
    set_status [summary_text]
    if {!$S(headless) && $S(lines) > 0} {
        after idle [list midiview::guard midiview::stamps_background $S(generation)]
    }
    return $whole
}

proc midiview::open_dialog {} {
    set file [tk_getOpenFile -title "Open a MIDI file" \
                  -filetypes {{{MIDI files} {.mid .midi .kar .smf}} {{All files} *}}]
    if {$file ne ""} {
        open_file $file
    }
}

proc midiview::reload {} {
    variable S
    if {$S(file) ne ""} {
        open_file $S(file)
    }
}

# Writes a file through writer, a command given the path to write: to a new file beside the
# target, renamed over it once complete, so that a failure never leaves half a picture in
# place of the user's file. A target that exists and is not a regular file (a device, a
# FIFO, a link) is written in place.
proc midiview::write_safely {path writer} {
    if {[file exists $path] && [file type $path] ne "file"} {
        {*}$writer $path
        return
    }
    set temporary [file join [file dirname $path] ".[file tail $path].[pid].midiview"]
    try {
        {*}$writer $temporary
        file rename -force -- $temporary $path
    } on error {message options} {
        file delete -- $temporary
        return -options $options $message
    }
}

# Writes the window as it is shown, as a PNG picture. The window is read from the display
# with the Img package's window format (so it must be on the screen, all of it) and written
# by Tk's own PNG writer.
proc midiview::write_png {path} {
    if {[catch {package require img::window}]} {
        error "writing PNG needs Tk's Img package (Debian's libtk-img)"
    }
    update
    set picture [image create photo -format window -data .]
    try {
        $picture write $path -format png
    } finally {
        image delete $picture
    }
}

# Writes the roll as it is shown, as PostScript (by the canvas).
proc midiview::write_ps {path} {
    variable W
    set c $W(roll)
    update
    $c postscript -file $path -colormode color -x [$c canvasx 0] -y [$c canvasy 0] \
        -width [winfo width $c] -height [winfo height $c]
}

# Writes a picture, PNG or PostScript by the name's extension.
proc midiview::write_picture {path} {
    switch -nocase -- [file extension $path] {
        .ps - .eps {write_safely $path midiview::write_ps}
        default {write_safely $path midiview::write_png}
    }
}

proc midiview::export_dialog {kind} {
    if {$kind eq "png"} {
        set types {{{PNG pictures} {.png}}}
    } else {
        set types {{{PostScript} {.ps .eps}}}
    }
    set path [tk_getSaveFile -title "Export $kind" -defaultextension .$kind -filetypes $types]
    if {$path eq ""} {
        return
    }
    if {[catch {write_picture $path} problem]} {
        set_status "Cannot write [visible [file tail $path]]: $problem"
    } else {
        set_status "Wrote $path"
    }
}

# --- The window -----------------------------------------------------------------------------------

# Calls a command; an error in it is shown in the status line (in the window) or, headless,
# on the standard error stream with status 1, never as a dialog or a stack trace.
proc midiview::guard {args} {
    if {[catch {{*}$args} problem]} {
        fail $problem
    }
}

proc midiview::fail {problem} {
    variable S
    if {$S(headless) || ![winfo exists .status]} {
        puts stderr "midiview: $problem"
        exit 1
    }
    set_status "midiview: $problem"
}

# Builds the window: the menus, the track list on the left, the ruler, keyboard and roll on
# the right, the damage bar above them and the status line below.
proc midiview::build_window {width height} {
    variable W
    variable colours
    variable rulerRow
    wm title . midiview
    wm geometry . ${width}x${height}+0+0
    wm protocol . WM_DELETE_WINDOW {midiview::quit 0}
    font create MidiviewSmall -family {DejaVu Sans} -size 8
    option add *tearOff 0

    menu .menu
    .menu add cascade -label File -underline 0 -menu .menu.file
    .menu add cascade -label View -underline 0 -menu .menu.view
    menu .menu.file
    .menu.file add command -label Open\u2026 -accelerator Ctrl+O -command {midiview::guard midiview::open_dialog}
    .menu.file add command -label Reload -accelerator Ctrl+R -command {midiview::guard midiview::reload}
    .menu.file add separator
    .menu.file add command -label "Export PNG\u2026" -accelerator Ctrl+E -command {midiview::guard midiview::export_dialog png}
    .menu.file add command -label "Export PostScript\u2026" -accelerator Ctrl+P -command {midiview::guard midiview::export_dialog ps}
    .menu.file add separator
    .menu.file add command -label Quit -accelerator Ctrl+Q -command {midiview::quit 0}
    menu .menu.view
    .menu.view add command -label "Zoom in time" -accelerator + -command {midiview::guard midiview::zoom 1.5 1}
    .menu.view add command -label "Zoom out time" -accelerator - -command {midiview::guard midiview::zoom [expr {1/1.5}] 1}
    .menu.view add command -label "Zoom in keys" -accelerator Ctrl++ -command {midiview::guard midiview::zoom 1 1.25}
    .menu.view add command -label "Zoom out keys" -accelerator Ctrl+- -command {midiview::guard midiview::zoom 1 0.8}
    .menu.view add command -label "Fit the whole file" -accelerator F -command {midiview::guard midiview::fit}
    . configure -menu .menu

    label $W(damage) -bg [dict get $colours damage] -fg #ffffff -anchor w -justify left \
        -padx 8 -pady 4 -font TkDefaultFont -wraplength [expr {$width - 20}]
    ttk::panedwindow .body -orient horizontal
    label $W(status) -anchor w -padx 6 -pady 3 -relief sunken -bd 1 -font TkDefaultFont
    grid $W(damage) -row 0 -column 0 -sticky ew
    grid .body -row 1 -column 0 -sticky nsew
    grid $W(status) -row 2 -column 0 -sticky ew
    grid rowconfigure . 1 -weight 1
    grid columnconfigure . 0 -weight 1
    grid remove $W(damage)

    # The track list.
    ttk::frame .body.tracks
    set tree $W(tree)
    ttk::treeview $tree -columns {shown name channels instrument notes strays} -height 8 \
        -selectmode extended -yscrollcommand {.body.tracks.scroll set}
    ttk::scrollbar .body.tracks.scroll -orient vertical -command [list $tree yview]
    foreach {column title size anchor} {
        #0 Track 50 w shown "" 20 center name Name 104 w channels Ch 46 w
        instrument Instrument 120 w notes Notes 46 e strays Stray 46 e
    } {
        $tree heading $column -text $title -anchor $anchor
        $tree column $column -width $size -anchor $anchor -stretch [expr {$column in {name instrument}}]
    }
    ttk::frame .body.tracks.buttons
    ttk::button .body.tracks.buttons.show -text Show -width 5 -command {midiview::guard midiview::show_tracks 1}
    ttk::button .body.tracks.buttons.hide -text Hide -width 5 -command {midiview::guard midiview::show_tracks 0}
    ttk::button .body.tracks.buttons.solo -text Solo -width 5 -command {midiview::guard midiview::solo_track}
    ttk::button .body.tracks.buttons.all -text "All" -width 5 -command {midiview::guard midiview::show_all}
    pack {*}[winfo children .body.tracks.buttons] -side left -padx 2 -pady 3
    grid $tree .body.tracks.scroll -sticky nsew
    grid .body.tracks.buttons - -sticky w
    grid rowconfigure .body.tracks 0 -weight 1
    grid columnconfigure .body.tracks 0 -weight 1
    bind $tree <ButtonRelease-1> {midiview::guard midiview::on_tree_click %x %y}
    bind $tree <Double-1> {midiview::guard midiview::solo_track}
    bind $tree <KeyPress-space> {midiview::guard midiview::toggle_selected}
    bind $tree <KeyPress-s> {midiview::guard midiview::solo_track}

    # The roll with its ruler, keyboard and scroll bars.
    ttk::frame .body.view
    canvas $W(ruler) -height [expr {3 * $rulerRow}] -bg #f8f9fa -highlightthickness 0 -bd 0
    canvas $W(keys) -width 58 -bg #ffffff -highlightthickness 0 -bd 0
    canvas $W(roll) -bg [dict get $colours bg] -highlightthickness 0 -bd 0 \
        -xscrollcommand midiview::on_xscroll -yscrollcommand midiview::on_yscroll \
        -takefocus 1
    ttk::scrollbar $W(hbar) -orient horizontal -command midiview::xview
    ttk::scrollbar $W(vbar) -orient vertical -command midiview::yview
    # The names of the ruler's rows, over the keyboard.
    canvas .body.view.corner -width 58 -height [expr {3 * $rulerRow}] -bg #f8f9fa \
        -highlightthickness 0 -bd 0
    foreach row {0 1 2} name {bars marks lyrics} {
        .body.view.corner create text 55 [expr {$row * $rulerRow + 1}] -anchor ne -text $name \
            -font MidiviewSmall -fill #80868b
    }
    grid .body.view.corner $W(ruler) -sticky nsew
    grid $W(keys) $W(roll) $W(vbar) -sticky nsew
    grid x $W(hbar) -sticky ew
    grid rowconfigure .body.view 1 -weight 1
    grid columnconfigure .body.view 1 -weight 1

    .body add .body.tracks -weight 0
    .body add .body.view -weight 1

    set c $W(roll)
    bind $c <Configure> {midiview::schedule_redraw}
    bind $c <Button-1> {focus %W}
    # The wheel: up and down, with Shift left and right, with Control zoom in time, with
    # Control and Shift zoom in keys. X11 gives the wheel as buttons 4 and 5.
    foreach {event fx fy units} {
        <Button-4> 1 1 -3 <Button-5> 1 1 3
        <Control-Button-4> 1.25 1 0 <Control-Button-5> 0.8 1 0
        <Control-Shift-Button-4> 1 1.25 0 <Control-Shift-Button-5> 1 0.8 0
        <Shift-Button-4> 1 1 -3 <Shift-Button-5> 1 1 3
    } {
        if {$units == 0} {
            bind $c $event [list midiview::guard midiview::zoom $fx $fy %x %y]
        } elseif {[string match <Shift-* $event]} {
            bind $c $event [list midiview::guard midiview::xview scroll $units units]
        } else {
            bind $c $event [list midiview::guard midiview::yview scroll $units units]
        }
    }
    bind $c <MouseWheel> {midiview::guard midiview::yview scroll [expr {%D > 0 ? -3 : 3}] units}
    bind $c <Control-MouseWheel> {midiview::guard midiview::zoom [expr {%D > 0 ? 1.25 : 0.8}] 1 %x %y}

    # The keys, on the main window (its widgets have it among their binding tags; the file
    # dialogs are windows of their own, where + or an arrow key is typed, not obeyed).
    foreach {sequence command} {
        <Control-o> midiview::open_dialog <Control-r> midiview::reload
        <Control-e> {midiview::export_dialog png} <Control-p> {midiview::export_dialog ps}
        <KeyPress-plus> {midiview::zoom 1.5 1} <KeyPress-equal> {midiview::zoom 1.5 1}
        <KeyPress-KP_Add> {midiview::zoom 1.5 1} <KeyPress-minus> {midiview::zoom 0.666667 1}
        <KeyPress-KP_Subtract> {midiview::zoom 0.666667 1}
        <Control-plus> {midiview::zoom 1 1.25} <Control-equal> {midiview::zoom 1 1.25}
        <Control-minus> {midiview::zoom 1 0.8}
        <KeyPress-f> midiview::fit <KeyPress-Home> midiview::fit
        <KeyPress-Left> {midiview::xview scroll -3 units} <KeyPress-Right> {midiview::xview scroll 3 units}
        <KeyPress-Up> {midiview::yview scroll -3 units} <KeyPress-Down> {midiview::yview scroll 3 units}
        <KeyPress-Prior> {midiview::xview scroll -1 pages} <KeyPress-Next> {midiview::xview scroll 1 pages}
    } {
        bind . $sequence [list midiview::guard {*}$command]
    }
    bind . <Control-q> {midiview::quit 0}
    # The track list's own keys stay its own.
    foreach sequence {<KeyPress-Up> <KeyPress-Down> <KeyPress-Prior> <KeyPress-Next> <KeyPress-Home>} {
        bind $tree $sequence "[bind Treeview $sequence]; break"
    }
    set_status [summary_text]
}

# --- Headless ---------------------------------------------------------------------------------------

# Writes the notes as drawn, for tests: the file, the map from ticks and keys to the
# picture's pixels, a line per track as the track list shows it, a line per note with its
# rectangle's corners in the picture (the window's pixels), and midilist's report.
proc midiview::write_notes {} {
    variable S
    variable W
    set c $W(roll)
    set tree $W(tree)
    fconfigure stdout -translation lf -encoding utf-8
    set rx [expr {[winfo rootx $c] - [winfo rootx .]}]
    set ry [expr {[winfo rooty $c] - [winfo rooty .]}]
    set x0 [expr {$rx - [$c canvasx 0]}]
    set y0 [expr {$ry - [$c canvasy 0]}]
    puts "file format $S(format) tracks $S(tracks) division $S(division) lines $S(lines)"
    puts [format "map %.3f %.9g %.3f %.9g %d roll %d %d %d %d" $x0 $S(xs) $y0 $S(kh) $S(keytop) \
              $rx $ry [winfo width $c] [winfo height $c]]
    for {set t 1} {$t <= $S(tracks)} {incr t} {
        lassign [$tree item t$t -values] shown name channels instrument notes strays
        puts "track $t $S(t,$t,colour) $shown notes=$notes strays=$strays channels=$channels instrument=\"$instrument\" name=\"$name\""
    }
    set i 0
    foreach note $S(notes) {
        scan $note {%d %d %d %d %d %d %d %d %d} track channel key start end velocity onLine \
            endLine open
        lassign [$c coords [expr {$S(firstId) + $i}]] x1 y1 x2 y2
        set bar [stamp bars $onLine]
        set seconds [stamp secs $onLine]
        if {$bar eq ""} {
            set bar -
        }
        if {$seconds eq ""} {
            set seconds -
        }
        puts [format "note %d %d %d %d %d %d %d %.3f %.3f %.3f %.3f %s %s" $track $channel $key \
                  $start $end $velocity $open [expr {$x0 + $x1}] [expr {$y0 + $y1}] \
                  [expr {$x0 + $x2}] [expr {$y0 + $y2}] $bar $seconds]
        incr i
    }
    foreach id [$c find withtag mark] {
        lassign [$c coords $id] x1 y1 x2 y2
        puts [format "mark %.3f %.3f %.3f" [expr {$x0 + $x1}] [expr {$y0 + $y1}] [expr {$y0 + $y2}]]
    }
    foreach id [$W(ruler) find withtag barnumber] {
        puts "bar [format %.3f [expr {$x0 + [lindex [$W(ruler) coords $id] 0] - 3}]] [$W(ruler) itemcget $id -text]"
    }
    foreach id [$W(ruler) find withtag text] {
        puts "label [format %.3f [expr {$x0 + [lindex [$W(ruler) coords $id] 0]}]] \"[$W(ruler) itemcget $id -text]\""
    }
    if {[winfo ismapped $W(damage)]} {
        puts "damage \"[$W(damage) cget -text]\""
    }
    puts "status \"[$W(status) cget -text]\""
    if {[llength $S(notes)] > 0} {
        puts "note-status \"[note_text 0]\""
    }
    flush stdout
}

# Headless: draws the file, writes the picture and the notes as asked, and exits: status 0
# after a complete listing, 1 (with midilist's report on the standard error stream) after a
# damaged one or any failure. A file that midilist could not list at all gets no picture.
proc midiview::run_headless {file picture notes} {
    variable S
    set whole [open_file $file]
    update
    draw_view
    update
    if {$S(lines) > 0 || $S(report) eq ""} {
        if {$picture ne ""} {
            write_picture $picture
        }
        if {$notes} {
            write_notes
        }
    }
    stamps_stop
    if {!$whole} {
        puts stderr $S(report)
        quit 1
    }
    quit 0
}

# Ends the program. The track list is emptied first: Tk, taking the list down item by item
# at the end, looks at every other item that shows the same swatch (65,535 tracks took a
# minute), where emptying it at once does not.
proc midiview::quit {status} {
    variable W
    if {[info exists W(tree)] && [winfo exists $W(tree)]} {
        $W(tree) delete [$W(tree) children {}]
    }
    exit $status
}

# --- Start ------------------------------------------------------------------------------------------

# Reads the arguments; returns a dict of options, or an error for a wrong one.
proc midiview::parse_arguments {arguments} {
    set options [dict create picture "" notes 0 size 1200x800 file ""]
    set i 0
    set n [llength $arguments]
    while {$i < $n} {
        set argument [lindex $arguments $i]
        if {$argument eq "--"} {
            incr i
            break
        }
        if {[string index $argument 0] ne "-" || $argument eq "-"} {
            break
        }
        switch -exact -- $argument {
            -o - -g {
                if {$i + 1 >= $n} {
                    error "option $argument needs a value"
                }
                dict set options [expr {$argument eq "-o" ? "picture" : "size"}] [lindex $arguments $i+1]
                incr i 2
            }
            -n {
                dict set options notes 1
                incr i
            }
            default {
                error "no such option: $argument"
            }
        }
    }
    if {$i < $n} {
        dict set options file [lindex $arguments $i]
        incr i
    }
    if {$i < $n} {
        error "one file at most"
    }
    if {![regexp {^([0-9]{2,5})x([0-9]{2,5})$} [dict get $options size] -> width height]
        || $width < 400 || $height < 300 || $width > 10000 || $height > 10000} {
        error "the size is WIDTHxHEIGHT, from 400x300 to 10000x10000"
    }
    dict set options width [scan $width %d]
    dict set options height [scan $height %d]
    if {([dict get $options picture] ne "" || [dict get $options notes])
        && [dict get $options file] eq ""} {
        error "-o and -n need a file"
    }
    return $options
}

proc midiview::main {arguments} {
    variable S
    variable version
    variable usage
    set only [expr {[llength $arguments] == 1 ? [lindex $arguments 0] : ""}]
    if {$only eq "--help"} {
        puts $usage
        exit 0
    }
    if {$only eq "--version"} {
        puts "midiview $version"
        exit 0
    }
    if {[catch {parse_arguments $arguments} options]} {
        puts stderr "midiview: $options\n$usage"
        exit 1
    }
    set S(headless) [expr {[dict get $options picture] ne "" || [dict get $options notes]}]
    set S(midilist) [find_midilist [info script]]
    # Tk reads ::argv for options of its own: it gets none.
    set ::argv {}
    set ::argc 0
    if {[catch {package require Tk} problem]} {
        puts stderr "midiview: cannot open the display: $problem (headless pictures need a display too: run it under xvfb-run)"
        exit 1
    }
    interp bgerror {} [list apply {{message options} {midiview::fail $message}}]
    if {$S(headless)} {
        set width [dict get $options width]
        set height [dict get $options height]
        if {$width > [winfo screenwidth .] || $height > [winfo screenheight .]} {
            puts stderr "midiview: the picture (${width}x$height) is larger than the screen ([winfo screenwidth .]x[winfo screenheight .]); give the X server a larger screen, such as xvfb-run -s '-screen 0 ${width}x${height}x24'"
            exit 1
        }
    }
    build_window [dict get $options width] [dict get $options height]
    if {$S(midilist) eq ""} {
        fail "cannot find midilist beside [file dirname [file normalize [info script]]] (it is looked for in the same folder, and in ../converter of a build tree)"
        return
    }
    set file [dict get $options file]
    if {$S(headless)} {
        if {[catch {run_headless $file [dict get $options picture] [dict get $options notes]} problem]} {
            puts stderr "midiview: $problem"
            exit 1
        }
    } elseif {$file ne ""} {
        update
        guard midiview::open_file $file
    }
}

# Run as a program (not sourced by a benchmark or a test harness).
if {[info exists ::argv0] && [file normalize $::argv0] eq [file normalize [info script]]} {
    if {[catch {midiview::main $::argv} problem]} {
        puts stderr "midiview: $problem"
        exit 1
    }
    if {!$midiview::S(headless)} {
        vwait forever
    }
}
