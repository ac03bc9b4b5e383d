
# --- The status line (a note's details, the file in a line) and the damage bar ------------

proc midiview::set_status {text} {
    variable W
    $W(status) configure -text $text
}

# Returns the details of note i for the status line: track, channel, the note (its name in
# the naming chosen, or on channel 10 its General MIDI drum, and always its key number),
# velocity, start (as bars and seconds from midilist's -g and -s listings, and in ticks) and
# length.
proc midiview::note_text {i} {
    variable S
    variable drumChannel
    scan [lindex $S(notes) $i] {%d %d %d %d %d %d %d %d %d} track channel key start end velocity \
        onLine endLine open
    set name [cut $S(t,$track,name) 48]
    set text "track $track"
    if {$name ne ""} {
        append text " \"$name\""
    }
    if {$channel == $drumChannel} {
        set drum [drum_name $key]
        if {$drum eq ""} {
            set note "key $key, no General MIDI drum"
        } else {
            set note "$drum (key $key, General MIDI percussion)"
        }
    } else {
        set note "[note_name $key] (key $key; [octave_text])"
    }
    append text " \u00b7 channel $channel \u00b7 $note \u00b7 velocity $velocity \u00b7 start "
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

# Returns the status line's text when no note is pointed at: the file in a line.
proc midiview::summary_text {} {
    variable S
    if {$S(file) eq ""} {
        return "No file: File \u2192 Open (Ctrl+O)"
    }
    set name [displayed [tail_of $S(file)]]
    if {$S(lines) == 0} {
        return $name
    }
    set notes [llength $S(notes)]
    set division [expr {$S(smpte) ? "SMPTE, $S(division) ticks a second" : "$S(division) ticks a quarter note"}]
    return "$name \u00b7 format $S(format) \u00b7 $S(tracks) tracks \u00b7 $notes notes \u00b7 $division \u00b7 point at a note for its details"
}

# The bindings of the notes: hovering shows a note, clicking keeps it selected.
proc midiview::note_at_current {} {
    variable S
    variable W
    set id [$W(roll) find withtag current]
    if {$id eq "" || [lsearch -exact [$W(roll) gettags $id] note] < 0} {
        return -1
    }
    set track [string range [lsearch -inline -regexp [$W(roll) gettags $id] {^t[0-9]+$}] 1 end]
    return [expr {$S(t,$track,first) + $id - $S(t,$track,item0)}]
}
proc midiview::on_enter_note {} {
    variable S
    if {$S(headless)} {
        # The pointer of a virtual screen rests where it rests: no note is pointed at.
        return
    }
    set i [note_at_current]
    if {$i >= 0} {
        set S(pointed) $i
        set_status [note_text $i]
    }
}
# Leaving a note (or hit, or ruler line) shows the selected note or the file again, unless the
# pointer has already entered another note, whose Enter may come first.
proc midiview::on_leave_note {{left ""}} {
    variable S
    if {$left ne "" && [info exists S(pointed)] && $S(pointed) != $left} {
        return
    }
    unset -nocomplain S(pointed)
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
    lassign [$W(roll) coords [note_item $i]] x1 y1 x2 y2
    set S(selectionId) [$W(roll) create rectangle $x1 $y1 $x2 $y2 -outline #000000 -width 2]
    set_status [note_text $i]
}

# Shows the bar across the window with midilist's report and where the listing stopped, or
# takes it away when there is none.
proc midiview::show_damage {} {
    variable S
    variable W
    if {$S(report) eq ""} {
        grid remove $W(damage)
        return
    }
    set report [decoded [cut $S(report) 400]]
    if {$S(lines) == 0} {
        set text $report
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
        set text "midilist: $report \u2014 $where; everything before it is shown."
    }
    $W(damage) configure -text $text
    grid $W(damage)
}


# The drum lane's hits, pointed at and clicked as the notes are.
proc midiview::hit_at_current {} {
    variable S
    variable W
    set id [$W(drums) find withtag current]
    if {$id ne "" && [info exists S(hit,$id)]} {
        return $S(hit,$id)
    }
    return -1
}
proc midiview::on_enter_hit {} {
    variable S
    set i [hit_at_current]
    if {$i >= 0 && !$S(headless)} {
        set S(pointed) $i
        set_status [note_text $i]
    }
}
proc midiview::on_leave_hit {} {
    on_leave_note [hit_at_current]
}
proc midiview::on_leave_roll_note {} {
    on_leave_note [note_at_current]
}
proc midiview::on_click_hit {} {
    variable S
    set i [hit_at_current]
    if {$i >= 0} {
        set S(selected) $i
        set_status [note_text $i]
    }
}
