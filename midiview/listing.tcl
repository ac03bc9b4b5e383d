
# --- Running midilist, and reading and pairing the notes of its listing ---------------------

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
# would read as a redirection (such a name cannot be absolute); any other name as it is (a
# name that begins with ~ too: exec takes its arguments as they are), so that midilist's
# reports name the file as the user did.
proc midiview::midilist_arg {name} {
    if {[regexp {^([-<>|&]|2>)} $name]} {
        return ./$name
    }
    return $name
}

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

# Starts midilist with a time flag ("" for ticks) on a file; returns the pipe. The listing is
# read as bytes: midilist writes texts escaped, and its reports name files as their bytes.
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

# Defines a procedure whose body names the words of the listing as @name@ (@on@ for the
# keyword of a note-on, @channelField@ for "ch=", @channelField:length@ for its length), from
# the table that the build writes from listing/'s tables: they are put in before Tcl compiles
# the body, so that they are literals of its comparisons and switches.
proc midiview::proc_with_words {name arguments body} {
    variable vocabulary
    set map {}
    foreach {key word} $vocabulary {
        lappend map @$key@ $word @$key:length@ [string length $word]
    }
    proc ::$name $arguments [string map $map $body]
}

# Reads the tick listing from a pipe and pairs its notes. Fills S(notes), the tracks, the
# signatures, tempos and texts, and S(lines), the number of listing lines.
#
# Notes are paired as sequencers do: a note-on with velocity 0 is a note-off; of the notes of
# one key on one channel that overlap, a note-off ends the earliest open one (first in, first
# out: a queue per channel and key, with a head index so that any number of open notes costs
# no copying); a note still open at its track's end (its last event, or the last line of a
# listing cut short) ends there and is marked open; a note-off with no open note is counted
# as a stray. At a track's end its notes get their items (finish_track). The loop is the hot
# path of a large file: it keeps its state in local variables and arrays, reads 1 MB at a
# time, and touches a line's fields only as far as its kind needs.
midiview::proc_with_words midiview::read_ticks {pipe} {
    variable S
    set notes {}
    set sigs {}
    set tempos {}
    set texts {}
    set pedals {}
    set track 0
    set lineno -1
    set last 0
    set lastLine -1
    set carry ""
    set strays 0
    set name ""
    set programs {}
    set trackStart 0
    set kmin 1000
    set kmax -1
    set tmin 0
    set ended 1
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
            if {$kw eq "@on@" || $kw eq "@off@"} {
                set last $t
                set lastLine $lineno
                # The queue of a channel and key: a list of {start velocity line} of each
                # open note, and the index of the first still open.
                set k $a,$b
                if {$kw eq "@on@" && $c ne "@velocityField@0"} {
                    lappend open($k) [list $t $c $lineno]
                    if {![info exists head($k)]} {
                        set head($k) 0
                    }
                } elseif {[info exists head($k)]} {
                    lassign [lindex $open($k) $head($k)] start velocity onLine
                    if {[incr head($k)] == [llength $open($k)]} {
                        unset open($k) head($k)
                    }
                    set key [string range $b @keyField:length@ end]
                    lappend notes "$track [string range $a @channelField:length@ end] $key $start $t [string range $velocity @velocityField:length@ end] $onLine $lineno 0"
                    set seen($a) 1
                    set noteChannels($a) 1
                    # The drums' keys are rows of their lane, not of the roll.
                    if {$a ne "@channelField@10"} {
                        if {$key < $kmin} {set kmin $key}
                        if {$key > $kmax} {set kmax $key}
                    }
                    if {$start < $tmin} {set tmin $start}
                } else {
                    incr strays
                    set seen($a) 1
                }
                continue
            }
            switch -exact -- $kw {
                @control@ {
                    set last $t
                    set lastLine $lineno
                    set seen($a) 1
                    if {$b eq "@controllerField@64"} {
                        lappend pedals [list $track [string range $a @channelField:length@ end] $t [string range $c @valueField:length@ end]]
                    }
                }
                @bend@ - @keyPressure@ - @channelPressure@ {
                    set last $t
                    set lastLine $lineno
                    set seen($a) 1
                }
                @program@ {
                    set last $t
                    set lastLine $lineno
                    set seen($a) 1
                    set program [list [string range $a @channelField:length@ end] [string range $b @programField:length@ end]]
                    if {$program ni $programs} {
                        lappend programs $program
                    }
                }
                @meta@ {
                    set last $t
                    set lastLine $lineno
                    set quote [string first \" $line]
                    if {$quote >= 0} {
                        set text [string range $line $quote+1 end-1]
                        switch -exact -- $a {
                            @trackName@ - @sequenceName@ {
                                if {$name eq ""} {
                                    set name [file_text $text]
                                }
                            }
                            @lyric@ - @marker@ - @cue@ - @text@ {
                                lappend texts [list $t $a $text $track]
                            }
                        }
                    }
                }
                @tempo@ {
                    set last $t
                    set lastLine $lineno
                    lappend tempos [list $t $a $lineno $track]
                }
                @timeSignature@ {
                    set last $t
                    set lastLine $lineno
                    lappend sigs [list $t $a $lineno $track]
                }
                default {
                    switch -exact -- $t {
                        @trackStart@ {
                            incr track
                            array unset open
                            array unset head
                            array unset seen
                            array unset noteChannels
                            set strays 0
                            set name ""
                            set programs {}
                            set last 0
                            set lastLine $lineno
                            set trackStart [llength $notes]
                            set ended 0
                        }
                        @trackEnd@ {
                            close_open_notes $track $last $lastLine
                            finish_track $track $name $programs $strays $last $trackStart $lastLine
                            set ended 1
                        }
                        @header@ {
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
    if {!$ended} {
        close_open_notes $track $last $lastLine
        finish_track $track $name $programs $strays $last $trackStart $lastLine
    }
    set S(notes) $notes
    set S(tmin) $tmin
    set S(kmin) $kmin
    set S(kmax) $kmax
    set S(sigs) [lsort -integer -index 0 $sigs]
    set S(tempos) [lsort -integer -index 0 $tempos]
    set S(texts) [lsort -integer -index 0 [karaoke_lyrics $texts]]
    set S(pedals) $pedals
    set S(tracks) $track
    set S(lines) [expr {$lineno + 1}]
    set S(stopTrack) $track
    set S(stopTick) $last
}

# Returns the texts that the ruler shows, {tick kind text track break}: lyrics, markers and cue
# points, and the lyrics of a karaoke (.kar) file, which are text events of a track that has
# one beginning with @ (its title and such, which are left out), as lyrics; each as it reads
# (file_text, lyric_text), break telling where a lyric begins a line or a paragraph.
midiview::proc_with_words midiview::karaoke_lyrics {texts} {
    foreach text $texts {
        lassign $text tick kind value track
        if {$kind eq "@text@" && [string index $value 0] eq "@"} {
            set karaoke($track) 1
        }
    }
    set kept {}
    foreach text $texts {
        lassign $text tick kind value track
        if {$kind eq "@text@"} {
            if {![info exists karaoke($track)] || [string index $value 0] eq "@"} {
                continue
            }
            set kind @lyric@
        }
        if {$kind eq "@lyric@"} {
            lassign [lyric_text $value] value break
        } else {
            set value [file_text $value]
            set break ""
        }
        # A syllable of nothing but markup or NULs shows nothing.
        if {[string trim $value] ne ""} {
            lappend kept [list $tick $kind $value $track $break]
        }
    }
    return $kept
}

# Ends the notes still open in a track at time end, listing line endLine, marked open. It
# works on read_ticks's variables, by their names: the notes, the queues (open, head), the
# channels seen and the range of keys and ticks.
midiview::proc_with_words midiview::close_open_notes {track end endLine} {
    upvar 1 notes notes open open head head seen seen noteChannels noteChannels kmin kmin \
        kmax kmax tmin tmin
    foreach k [lsort [array names head]] {
        regexp {^@channelField@([0-9]+),@keyField@([0-9]+)$} $k -> channel key
        set seen(@channelField@$channel) 1
        set noteChannels(@channelField@$channel) 1
        foreach pending [lrange $open($k) $head($k) end] {
            lassign $pending start velocity onLine
            set velocity [string range $velocity @velocityField:length@ end]
            lappend notes "$track $channel $key $start $end $velocity $onLine $endLine 1"
            if {$channel != 10} {
                if {$key < $kmin} {set kmin $key}
                if {$key > $kmax} {set kmax $key}
            }
            if {$start < $tmin} {set tmin $start}
        }
    }
    array unset open
    array unset head
}

# Keeps what the track list shows of a track that has ended, gives it its colour, and makes
# the items of its notes, which read_ticks's variable notes holds from index first on.
midiview::proc_with_words midiview::finish_track {track name programs strays end first endLine} {
    variable S
    upvar 1 notes notes seen seen noteChannels noteChannels
    set channels {}
    foreach a [array names seen] {
        lappend channels [string range $a @channelField:length@ end]
    }
    set count [expr {[llength $notes] - $first}]
    set S(t,$track,name) $name
    set S(t,$track,channels) [lsort -integer -unique $channels]
    set S(t,$track,programs) $programs
    set S(t,$track,strays) $strays
    set S(t,$track,end) $end
    set S(t,$track,endLine) $endLine
    set S(t,$track,notes) $count
    set S(t,$track,first) $first
    set S(t,$track,shown) 1
    set S(t,$track,state) normal
    set S(t,$track,marks) {}
    set S(t,$track,hits) {}
    set S(t,$track,sticks) {}
    set S(t,$track,pedals) {}
    # A drum track: all its notes on channel 10.
    set S(t,$track,drums) [expr {$count > 0 && [array names noteChannels] eq "@channelField@10"}]
    give_colour $track
    make_note_items notes $first [llength $notes] $track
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

# Lists a file with midilist in ticks, reads and pairs the notes. Returns 1 when the file
# could be read to its end, 0 after a report (S(report)), which says where the fault lies (-w:
# the byte and the track chunk), for the damage bar and the standard error stream.
proc midiview::load {file} {
    variable S
    clear
    set S(file) $file
    if {[catch {start_listing -w $file} pipe]} {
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
