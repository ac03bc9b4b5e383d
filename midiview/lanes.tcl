
# --- The lanes under the roll: the drums, and the sustain pedal -----------------------------
#
# The drum lane has a row for each General MIDI drum that the file plays (the keys of its notes
# on channel 10), the highest key at the top, named at the left in full; each hit is a short
# mark at its time, a line three pixels wide whatever the zoom (not a bar as long as its note,
# which a drum's note-off says nothing of), in its note's colour and shade. The pedal lane has a
# row for each track with sustain-pedal events (controller 64), a bar for each stretch that the
# pedal is down (a value of 64 or more) from where it goes down to where it comes up, or to the
# track's end. Both are made once per file, in units of ticks, and scaled with the velocity
# lane; each is shown only when the file has what it shows.

namespace eval midiview {
    # The height of a row of the drum lane (at most; S(drumRow) is the one drawn) and of the
    # pedal lane.
    variable drumRow 12
    variable pedalRow 12
}

# Returns the name of a drum lane's row: the General MIDI drum of its key, or its key number.
proc midiview::drum_row_name {key} {
    set name [drum_name $key]
    if {$name eq ""} {
        return "key $key"
    }
    return $name
}

proc midiview::drum_lane_height {} {
    variable S
    return [expr {[llength $S(drumKeys)] * $S(drumRow)}]
}

proc midiview::pedal_lane_height {} {
    variable S
    variable pedalRow
    return [expr {[llength $S(pedalTracks)] * $pedalRow + 4}]
}

# Returns the canvas y of the top of a drum's row in its lane.
proc midiview::drum_y {key} {
    variable S
    return [expr {$S(drumRowOf,$key) * $S(drumRow)}]
}

# Sets the height of the drum lane's rows: drumRow pixels, or less where the drums would take
# more than two fifths of the window (all of it but the ruler and the other lanes, when there
# is no other note), three pixels at least. Without other notes the roll and keys give way.
proc midiview::size_drum_rows {} {
    variable S
    variable W
    variable drumRow
    set rows [llength $S(drumKeys)]
    set pitched [expr {[llength $S(notes)] > [llength $S(drumNotes)]}]
    set room [expr {$S(height) - 24 - 51 - 64 - 40 - ([llength $S(pedalTracks)] ? 16 : 0)}]
    set share [expr {$pitched ? $room * 0.4 : $room}]
    set S(drumRow) [expr {max(3, min($drumRow, int($share / max(1, $rows))))}]
    if {$pitched || $rows == 0} {
        grid $W(keys) $W(roll)
        grid rowconfigure $W(view) 1 -weight 1
        grid rowconfigure $W(view) 2 -weight 0
    } else {
        grid remove $W(keys) $W(roll)
        grid rowconfigure $W(view) 1 -weight 0
        grid rowconfigure $W(view) 2 -weight 1
    }
}

# Makes the drum lane's hits, once every track is read, from the notes of channel 10 that
# make_note_items set aside (S(drumNotes), indices into S(notes)); and its rows' names.
proc midiview::make_drum_hits {} {
    variable S
    variable W
    set d $W(drums)
    array unset S drumRowOf,*
    set keys {}
    foreach i $S(drumNotes) {
        scan [lindex $S(notes) $i] {%d %d %d} track channel key
        set used($key) 1
    }
    set S(drumKeys) [lsort -integer -decreasing [array names used]]
    size_drum_rows
    set height $S(drumRow)
    set inset [expr {$height > 6 ? 1 : 0}]
    set row 0
    foreach key $S(drumKeys) {
        set S(drumRowOf,$key) $row
        incr row
    }
    foreach i $S(drumNotes) {
        scan [lindex $S(notes) $i] {%d %d %d %d %d %d} track channel key start end velocity
        set y [drum_y $key]
        set colour [expr {$S(colourBy) eq "channel" ? [channel_colour $channel] : $S(t,$track,colour)}]
        set id [$d create line $start [expr {$y + 2 * $inset}] $start [expr {$y + $height - $inset}] -width 3 \
                    -fill [lindex [track_fills $colour] $velocity] -tags [list hit c$channel v[expr {min($velocity, 127) / 16}]]]
        lappend S(t,$track,hits) $id
        set S(hit,$id) $i
    }
    draw_drum_names
    show_lanes
}

# Draws the names of the drum lane's rows, at the right of its corner, and the lines between
# the rows in the lane.
proc midiview::draw_drum_names {} {
    variable S
    variable W
    set corner $W(drumCorner)
    $corner delete all
    set width [$corner cget -width]
    set last -1e300 ;# the centre of the last name drawn: names stand 11 pixels apart at least
    foreach key $S(drumKeys) {
        set y [drum_y $key]
        set centre [expr {$y + $S(drumRow) / 2.0}]
        if {$centre - $last >= 11} {
            $corner create text [expr {$width - 3}] $centre -anchor e \
                -text [drum_row_name $key] -font MidiviewSmall -fill #202124 -tags [list right drumname k$key]
            set last $centre
        }
        if {$y > 0 && $S(drumRow) >= 6} {
            $corner create line 0 $y $width $y -fill #e3e5e8
        }
    }
}

# Makes the pedal lane's bars from the controller 64 events that read_ticks kept
# (S(pedals), {track channel tick value} in listing order).
proc midiview::make_pedal_bars {} {
    variable S
    variable W
    variable pedalRow
    set p $W(pedal)
    set tracks {}
    foreach event $S(pedals) {
        set track [lindex $event 0]
        if {$track ni $tracks} {
            lappend tracks $track
        }
    }
    set S(pedalTracks) $tracks
    set row 0
    foreach track $tracks {
        set rowOf($track) $row
        incr row
    }
    foreach event $S(pedals) {
        lassign $event track channel tick value
        set key $track,$channel
        if {$value >= 64 && ![info exists down($key)]} {
            set down($key) $tick
        } elseif {$value < 64 && [info exists down($key)]} {
            pedal_bar $p $track $channel $down($key) $tick $rowOf($track)
            unset down($key)
        }
    }
    foreach key [array names down] {
        lassign [split $key ,] track channel
        pedal_bar $p $track $channel $down($key) $S(t,$track,end) $rowOf($track)
    }
    $W(pedalCorner) delete all
    $W(pedalCorner) create text [expr {[$W(pedalCorner) cget -width] - 3}] 1 -anchor ne -text pedal \
        -font MidiviewSmall -fill #80868b -tags right
    show_lanes
}

proc midiview::pedal_bar {canvas track channel from to row} {
    variable S
    variable pedalRow
    set colour [expr {$S(colourBy) eq "channel" ? [channel_colour $channel] : $S(t,$track,colour)}]
    set y [expr {$row * $pedalRow + 4}]
    lappend S(t,$track,pedals) [$canvas create rectangle $from $y [expr {max($to, $from + 1)}] \
                                    [expr {$y + $pedalRow - 4}] -fill $colour -outline "" -tags [list pedal c$channel]]
}

# Shows the drum and pedal lanes where the file has what they show, at their heights.
proc midiview::show_lanes {} {
    variable S
    variable W
    foreach {canvas corner height} [list $W(drums) $W(drumCorner) [drum_lane_height] \
                                        $W(pedal) $W(pedalCorner) [expr {[llength $S(pedalTracks)] ? [pedal_lane_height] : 0}]] {
        if {$height > 0} {
            $canvas configure -height $height
            $corner configure -height $height
            grid $corner $canvas
        } else {
            grid remove $corner $canvas
        }
    }
}

# Hides the notes, stems, hits and pedal bars of the channels hidden (S(c,N,shown) 0, or
# another channel shown alone), after the tracks had theirs: a channel shown again is first
# shown by its tag, then the hidden tracks hidden again over it.
proc midiview::apply_channels {} {
    variable S
    variable W
    set canvases [list $W(roll) $W(lane) $W(drums) $W(pedal)]
    set changed 0
    for {set channel 1} {$channel <= 16} {incr channel} {
        set shown [channel_shown $channel]
        if {$shown != $S(c,$channel,state)} {
            set S(c,$channel,state) $shown
            set changed 1
            if {$shown} {
                foreach canvas $canvases {
                    $canvas itemconfigure c$channel -state normal
                }
                # The drums' rectangles in the roll stay hidden: they carry no channel's tag.
            }
        }
    }
    if {!$changed && ![any_channel_hidden]} {
        return
    }
    if {$changed} {
        for {set t 1} {$t <= $S(tracks)} {incr t} {
            if {$S(t,$t,state) eq "hidden"} {
                set_track_state $t hidden 1
            }
        }
    }
    for {set channel 1} {$channel <= 16} {incr channel} {
        if {!$S(c,$channel,state)} {
            foreach canvas $canvases {
                $canvas itemconfigure c$channel -state hidden
            }
        }
    }
}

proc midiview::channel_shown {channel} {
    variable S
    if {$S(chanSolo)} {
        return [expr {$S(chanSolo) == $channel}]
    }
    return $S(c,$channel,shown)
}

proc midiview::any_channel_hidden {} {
    variable S
    for {set channel 1} {$channel <= 16} {incr channel} {
        if {!$S(c,$channel,state)} {
            return 1
        }
    }
    return 0
}

# Colours every note, stem, hit and pedal bar again, by track or by channel as S(colourBy)
# says: a configure of a tag for each colour's place (or channel) and shade.
proc midiview::recolour {} {
    variable S
    variable W
    variable palette
    variable drumColour
    set places {}
    if {$S(colourBy) eq "channel"} {
        for {set channel 1} {$channel <= 16} {incr channel} {
            lappend places c$channel [channel_colour $channel]
        }
    } else {
        for {set slot 0} {$slot < min($S(slots), [llength $palette])} {incr slot} {
            lappend places p$slot [lindex $palette $slot]
        }
        lappend places pdrums $drumColour
    }
    foreach {tag colour} $places {
        set fills [track_fills $colour]
        for {set level 0} {$level < 8} {incr level} {
            set fill [lindex $fills [expr {$level * 16}]]
            $W(roll) itemconfigure "$tag&&v$level" -fill $fill
            if {[string match c* $tag]} {
                $W(lane) itemconfigure "$tag&&v$level" -fill $fill
            }
        }
    }
    # The stems, hits and pedal bars by track: a few items each.
    for {set t 1} {$t <= $S(tracks)} {incr t} {
        if {$S(colourBy) eq "track"} {
            set fills [track_fills $S(t,$t,colour)]
            foreach id $S(t,$t,sticks) {
                set level [string range [lsearch -inline -glob [$W(lane) gettags $id] v*] 1 end]
                $W(lane) itemconfigure $id -fill [lindex $fills [expr {$level * 16}]]
            }
        }
        foreach id $S(t,$t,hits) {
            set i $S(hit,$id)
            scan [lindex $S(notes) $i] {%d %d %d %d %d %d} track channel key start end velocity
            set colour [expr {$S(colourBy) eq "channel" ? [channel_colour $channel] : $S(t,$t,colour)}]
            $W(drums) itemconfigure $id -fill [lindex [track_fills $colour] $velocity]
        }
        foreach id $S(t,$t,pedals) {
            set channel [string range [lsearch -inline -glob [$W(pedal) gettags $id] c*] 1 end]
            $W(pedal) itemconfigure $id -fill [expr {$S(colourBy) eq "channel" ? [channel_colour $channel] : $S(t,$t,colour)}]
        }
    }
    set S(outlined) -1
    outline_notes
}
