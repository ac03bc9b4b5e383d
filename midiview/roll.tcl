
# --- The roll: the notes, the velocity lane under them, the keys beside them ----------------
#
# The way of drawing: every note is one canvas rectangle in the roll, made once per file as
# its track ends (make_note_items) and tagged with the note tag, its track (t1, t2, ...), its
# colour's place (p0, p1, ..., pdrums), its channel (c1 ... c16) and its shade (v0 ... v7); a
# track's rectangles follow each other, from the id S(t,T,item0) (a drum note's, hidden, too:
# its hit is in the drum lane, lanes.tcl). A canvas holds a hundred thousand rectangles in some tens of megabytes and
# makes them at a few microseconds each, less than reading the listing takes; from then on
# the canvas does the work in C: a zoom is one `scale` of every item, a scroll the canvas's
# own, hovering one binding on the note tag. The stems of a track's notes in the velocity
# lane are line items of 256 stems each, one line for each channel and shade (S(t,T,sticks)),
# up and down at each note's start
# from a foot below the lane's edge, out of view: a canvas item takes some 600 bytes, a stick
# of a line 48.
# Only what depends on the zoom and on the part in view, the ruler, the bar and beat lines
# and the keys, is drawn again, for the part in view (and a screen either side), after each
# change, coalesced into one redraw with `after idle`. Nothing is done once per track over
# every item, which would make a file of many tracks cost their square: a configure of a tag
# looks at every item, so the outlines and colours go by colour's place or channel (at most
# 21 tags, or 16, with 8 shades), a channel is hidden by its tag (16 at most), and a track is
# hidden by the ids of its items unless it holds a good part of all notes.

# Returns the canvas y of the top of a key's row.
proc midiview::key_y {key} {
    variable S
    return [expr {($S(keytop) - $key) * $S(kh)}]
}

# Makes the rectangles in the roll and the stems in the velocity lane of the notes of a
# track, indices from to to-1 of the list in the caller's variable notesVar: the one place that
# makes a note's items. They are made in units of ticks and keys (a note of key k from y
# -(k+1) to -k, above the roll's top and out of view) and of velocities, for place_notes to
# scale. Each rectangle is tagged note, t<track>, p<its colour's place>, c<channel> and
# v<shade>, so that a channel is shown or hidden, and the notes coloured by track or channel,
# a tag at a time. A note of channel 10 is a hit of the drum lane (make_drum_hits): its
# rectangle is made hidden, with none of those tags, so that the ids still follow each other.
# The stems of a channel's notes of one shade are line items of 256 stems each
# (S(t,T,sticks)), up and down at each note's start from a foot below the lane's edge.
proc midiview::make_note_items {notesVar from to track} {
    upvar 1 $notesVar notes
    variable S
    variable W
    variable laneHeight
    if {$from >= $to} {
        return
    }
    set roll $W(roll)
    set lane $W(lane)
    set foot [expr {$laneHeight + 2}]
    set S(t,$track,sticks) {}
    set S(t,$track,keys) {}
    set byChannel [expr {$S(colourBy) eq "channel"}]
    set fills [track_fills $S(t,$track,colour)]
    for {set i $from} {$i < $to} {incr i} {
        scan [lindex $notes $i] {%d %d %d %d %d %d} t channel key start end velocity
        incr perChannel($channel)
        set level [expr {min($velocity, 127) / 16}]
        set kind $channel,$level
        if {![info exists tags($kind)]} {
            set tags($kind) [list note t$track p$S(t,$track,slot) c$channel v$level]
            set sticks($kind) {}
            if {$byChannel} {
                set fill($kind) [lindex [track_fills [channel_colour $channel]] $velocity]
            } else {
                set fill($kind) [lindex $fills $velocity]
            }
        }
        if {$channel == 10} {
            set id [$roll create rectangle $start [expr {-1 - $key}] $end -$key -state hidden \
                        -outline "" -tags drumnote]
            lappend S(drumNotes) $i
        } else {
            set id [$roll create rectangle $start [expr {-1 - $key}] $end -$key \
                        -fill $fill($kind) -outline "" -tags $tags($kind)]
        }
        lappend sticks($kind) $start $foot $start [lane_y $velocity] $start $foot
        # A line of 256 stems at most: a redraw draws only the lines in view.
        if {[llength $sticks($kind)] == 1536} {
            lappend S(t,$track,sticks) [$lane create line $sticks($kind) -fill $fill($kind) -tags [list stem v$level c$channel]]
            set sticks($kind) {}
        }
    }
    foreach kind [array names sticks] {
        if {$sticks($kind) ne ""} {
            lassign [split $kind ,] channel level
            lappend S(t,$track,sticks) [$lane create line $sticks($kind) -fill $fill($kind) -tags [list stem v$level c$channel]]
        }
    }
    foreach channel [array names perChannel] {
        incr S(c,$channel,notes) $perChannel($channel)
    }
    # The ids of a track's rectangles follow each other: nothing else is made meanwhile.
    set S(t,$track,item0) [expr {$id - ($to - $from - 1)}]
}

# Puts the stems in the order that lets each be seen: the taller ones (louder notes) under
# the shorter, so that at one time every stem's top shows, and the selected tracks' over all.
proc midiview::order_stems {} {
    variable S
    variable W
    for {set level 7} {$level >= 0} {incr level -1} {
        $W(lane) raise v$level
    }
    foreach t [selected_tracks] {
        foreach id $S(t,$t,sticks) {
            $W(lane) raise $id
        }
    }
}

# Returns the y in the velocity lane of the top of a stick of a velocity (those above 127, of
# damaged files, as 127): 0 at its foot, the lane's lower edge, 127 six pixels below its top.
proc midiview::lane_y {velocity} {
    variable laneHeight
    return [expr {$laneHeight - min($velocity, 127) * ($laneHeight - 6) / 127.0}]
}

# Returns the canvas id of note i's rectangle.
proc midiview::note_item {i} {
    variable S
    scan [lindex $S(notes) $i] %d track
    return [expr {$S(t,$track,item0) + $i - $S(t,$track,first)}]
}

# Puts the notes and sticks, made in units, at the scale in S(xs) and S(kh), key keytop's row
# at the top; and draws the marks of the notes that their track's end closed. One scale and
# one move of every item, which the canvas does in C.
proc midiview::place_notes {} {
    variable S
    variable W
    set c $W(roll)
    foreach {event command} {<Enter> on_enter_note <Leave> on_leave_roll_note <Button-1> on_click_note} {
        $c bind note $event [list midiview::guard midiview::$command]
    }
    set xs $S(xs)
    set kh $S(kh)
    $c scale all 0 0 $xs $kh
    $c move all 0 [expr {($S(keytop) + 1) * $kh}]
    foreach canvas [list $W(lane) $W(drums) $W(pedal)] {
        $canvas scale all 0 0 $xs 1
    }
    set S(outlined) 0
    outline_notes
    # The mark of a note that its track's end closed: a bar at its end. Few, so a pass over
    # the notes' strings, which `string match` reads in C.
    foreach note $S(notes) {
        if {[string match {* 1} $note]} {
            scan $note {%d %d %d %d %d} t channel key start end
            if {$channel == 10} {
                continue
            }
            set y [key_y $key]
            lappend S(t,$t,marks) [$c create line [expr {$end * $xs}] $y [expr {$end * $xs}] \
                                       [expr {$y + $kh}] -width 3 -fill #000000 -tags mark]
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
    if {$S(colourBy) eq "channel"} {
        for {set channel 1} {$channel <= 16} {incr channel} {
            $W(roll) itemconfigure c$channel -outline [expr {$wanted ? [darken [channel_colour $channel] 0.62] : ""}]
        }
    } else {
        foreach {slot edge} [slot_edges] {
            $W(roll) itemconfigure p$slot -outline [expr {$wanted ? $edge : ""}]
        }
    }
}

# Shows or hides a track's notes, stems, marks, drum hits and pedal: its rectangles by their
# tag where the track holds more than a hundredth of the notes or has drum hits among them (a
# configure of a tag looks at every item, in C), otherwise by their ids, so that many small
# tracks cost no more than their notes. force does it even where the state is the same (after
# a channel was shown again, by its tag, over the tracks).
proc midiview::set_track_state {t state {force 0}} {
    variable S
    variable W
    if {$S(t,$t,state) eq $state && !$force} {
        return
    }
    set S(t,$t,state) $state
    set n $S(t,$t,notes)
    set hits [llength $S(t,$t,hits)]
    if {$hits > 0 || $n * 100 > [llength $S(notes)]} {
        if {$n > $hits} {
            $W(roll) itemconfigure t$t -state $state
        }
    } else {
        for {set i 0} {$i < $n} {incr i} {
            $W(roll) itemconfigure [expr {$S(t,$t,item0) + $i}] -state $state
        }
    }
    foreach {canvas ids} [list $W(lane) $S(t,$t,sticks) $W(roll) $S(t,$t,marks) $W(drums) $S(t,$t,hits) \
                              $W(pedal) $S(t,$t,pedals)] {
        foreach id $ids {
            $canvas itemconfigure $id -state $state
        }
    }
}

# Returns the canvas x range in view, as {left right}.
proc midiview::x_in_view {} {
    variable W
    set c $W(roll)
    return [list [$c canvasx 0] [$c canvasx [winfo width $c]]]
}

# Sets the scroll region of the roll, the ruler, the lane and the keys from the scale.
proc midiview::set_region {} {
    variable S
    variable W
    variable laneHeight
    set left [expr {$S(tmin) * $S(xs) - 4}]
    set right [expr {$S(tmax) * $S(xs) + 4}]
    set bottom [expr {($S(keytop) + 1) * $S(kh)}]
    $W(roll) configure -scrollregion [list $left 0 $right $bottom]
    $W(ruler) configure -scrollregion [list $left 0 $right 1]
    $W(lane) configure -scrollregion [list $left 0 $right $laneHeight]
    $W(drums) configure -scrollregion [list $left 0 $right [drum_lane_height]]
    $W(pedal) configure -scrollregion [list $left 0 $right [pedal_lane_height]]
    $W(keys) configure -scrollregion [list 0 0 1 $bottom]
    # The lane's lines at velocities 64 and 127, under the sticks, across the whole file: made
    # again at each change of scale, not at each scroll.
    $W(lane) delete {*}$S(laneIds)
    set S(laneIds) {}
    foreach velocity {64 127} {
        set y [lane_y $velocity]
        set id [$W(lane) create line $left $y $right $y -fill #e3e5e8 -dash {2 3}]
        $W(lane) lower $id
        lappend S(laneIds) $id
    }
}

# Sets the width of the keys and of the names beside the ruler and the lanes: 58 pixels, or
# what the longest name of the drum lane's rows needs, so that every name reads whole.
proc midiview::size_keys {} {
    variable S
    variable W
    set width 58
    foreach key $S(drumKeys) {
        set width [expr {max($width, [font measure MidiviewSmall [drum_row_name $key]] + 12)}]
    }
    if {[$W(keys) cget -width] != $width} {
        foreach widget [list $W(keys) $W(view).corner $W(laneCorner) $W(drumCorner) $W(pedalCorner)] {
            $widget configure -width $width
            # The names of the rows stay at the right.
            foreach id [$widget find withtag right] {
                $widget coords $id [expr {$width - 3}] [lindex [$widget coords $id] 1]
            }
        }
    }
}

# Draws the keys: a keyboard on its side, a white row per key, black keys as shorter dark bars
# over them, a line between the white keys that meet (B and C, E and F), and labels at the
# right with the names of the naming chosen: every key when the rows are tall enough,
# otherwise every C (and fewer still when even those would touch). The drums have rows of
# their own, in the drum lane.
proc midiview::draw_keys {} {
    variable S
    variable W
    set k $W(keys)
    $k delete all
    set kh $S(kh)
    set width [$k cget -width]
    set black [expr {round(58 * 0.42)}]
    set every [expr {$kh >= 12}]
    set bottom [expr {($S(keytop) + 1) * $kh}]
    $k create rectangle 0 0 $width $bottom -fill #ffffff -outline ""
    set lastLabel 1e300 ;# the centre of the last label drawn, below this key
    for {set key 0} {$key <= $S(keytop)} {incr key} {
        set y [key_y $key]
        set class [expr {$key % 12}]
        set centre [expr {$y + $kh / 2.0}]
        if {[lindex {0 1 0 1 0 0 1 0 1 0 1 0} $class]} {
            $k create rectangle 0 $y $black [expr {$y + $kh}] -fill #3c4043 -outline ""
        } elseif {$class == 4 || $class == 11} {
            $k create line 0 $y $width $y -fill #bdc1c6
        }
        if {($every || $class == 0) && $lastLabel - $centre >= 11} {
            $k create text [expr {$width - 3}] $centre -anchor e -text [note_name $key] \
                -font MidiviewSmall -fill #202124 -tags [list keylabel k$key]
            set lastLabel $centre
        }
    }
    $k create line [expr {$width - 0.5}] 0 [expr {$width - 0.5}] $bottom -fill #bdc1c6
}

# Schedules one redraw of the ruler, the grid and the keys, however many changes ask.
proc midiview::schedule_redraw {} {
    variable S
    if {!$S(redraw)} {
        set S(redraw) 1
        after idle [list midiview::guard midiview::draw_view]
    }
}

# The roll's scroll commands: they move the scroll bar and the ruler, lane or keys with it.
proc midiview::on_xscroll {first last} {
    variable W
    $W(hbar) set $first $last
    $W(ruler) xview moveto $first
    foreach canvas [list $W(lane) $W(drums) $W(pedal)] {
        $canvas xview moveto $first
    }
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
    # The ruler is as wide as the roll, and stays when the roll gives way to the drums.
    set width [expr {max(50, [winfo width $W(ruler)])}]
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
    foreach canvas [list $W(lane) $W(drums) $W(pedal)] {
        $canvas scale all 0 0 $fx 1
    }
    outline_notes
    set_region
    schedule_redraw
}

# Shows the whole file: every tick and the keys that hold notes.
proc midiview::fit {} {
    variable S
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
