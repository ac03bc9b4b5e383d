
# --- The figure: what -o draws, and -n tells ------------------------------------------------
#
# Headless, the window is laid out as a figure rather than as a screen: a title line (the file,
# its format, tracks, notes, and its length in bars and seconds, as midilist stamps its end),
# the ruler, the key axis and the roll over the whole width, the lanes under it, and a legend
# of the tracks drawn (their colour, number, name and instrument; of the channels, when the
# notes are coloured by channel). No widget of the window's own is in it: no track list, no
# button, no scroll bar, no status line. -t chooses the tracks drawn, -r a range of bars or of
# seconds, -z the width of a bar in pixels (the figure's width then follows from the range).

namespace eval midiview {
    # The legend's rows are this tall; it takes at most this share of the figure's height.
    variable legendRow 17
    variable legendShare 0.3
}

# Reads the value of -t: track numbers and ranges of them, as 3,5-7; returns the list of
# numbers, or an error.
proc midiview::parse_tracks {text} {
    set tracks {}
    foreach part [split $text ,] {
        if {[regexp {^0*([0-9]{1,5})$} $part -> one]} {
            set from [scan $one %d]
            set to $from
        } elseif {[regexp {^0*([0-9]{1,5})-0*([0-9]{1,5})$} $part -> first last]} {
            set from [scan $first %d]
            set to [scan $last %d]
        } else {
            error "the tracks are numbers and ranges, as 3,5-7"
        }
        if {$from < 1 || $to < $from || $to > 65535} {
            error "the tracks are numbers and ranges, as 3,5-7"
        }
        for {set t $from} {$t <= $to} {incr t} {
            lappend tracks $t
        }
    }
    return [lsort -integer -unique $tracks]
}

# Reads the value of -r: bars FROM-TO (bars counted from 1, both drawn whole) or seconds
# FROMs-TOs; returns {bars from to} or {seconds from to}, or an error.
proc midiview::parse_range {text} {
    if {[regexp {^0*([0-9]{1,7})-0*([0-9]{1,7})$} $text -> from to]} {
        set from [scan $from %d]
        set to [scan $to %d]
        if {$from >= 1 && $to >= $from} {
            return [list bars $from $to]
        }
    } elseif {[regexp {^([0-9]{1,7}(?:\.[0-9]{1,6})?)s-([0-9]{1,7}(?:\.[0-9]{1,6})?)s$} $text -> from to]} {
        if {$to > $from} {
            return [list seconds [expr {double($from)}] [expr {double($to)}]]
        }
    }
    error "the range is bars FROM-TO (as 10-20) or seconds FROMs-TOs (as 30s-45s)"
}

# Returns the tick where bar number bar begins, from the ruler's bars (bar_segments); past the
# last bar line, the file's end.
proc midiview::bar_tick {bar} {
    variable S
    set tick 0
    foreach segment [bar_segments] {
        lassign $segment from length beat number
        if {$number > $bar} {
            break
        }
        set tick [expr {$length > 0 ? $from + ($bar - $number) * $length : $from}]
    }
    return $tick
}

# Returns the tick at a time in seconds, from midilist's own seconds (its -s listing) of the
# lines whose ticks are known here, the tempo changes and each track's end: the seconds run
# evenly in the ticks between two tempo changes, so the tick between two such lines is where
# the time falls on the straight line through them.
proc midiview::seconds_tick {seconds} {
    variable S
    set points {}
    foreach tempo $S(tempos) {
        lassign $tempo tick value line
        lappend points [list $tick $line]
    }
    for {set t 1} {$t <= $S(tracks)} {incr t} {
        lappend points [list $S(t,$t,end) $S(t,$t,endLine)]
    }
    set known {{0 0.0}}
    foreach point [lsort -integer -index 0 $points] {
        lassign $point tick line
        set at [stamp secs $line]
        if {[string is double -strict $at] && $tick >= [lindex $known end 0] && $at >= [lindex $known end 1]} {
            lappend known [list $tick $at]
        }
    }
    set previous [lindex $known 0]
    foreach point [lrange $known 1 end] {
        lassign $previous t0 s0
        lassign $point t1 s1
        if {$seconds <= $s1 && $s1 > $s0} {
            return [expr {$t0 + ($seconds - $s0) * ($t1 - $t0) / ($s1 - $s0)}]
        }
        set previous $point
    }
    return [lindex $previous 0]
}

# Returns the figure's range of ticks, {from to}: -r's, or the whole file's.
proc midiview::figure_ticks {} {
    variable S
    if {$S(range) eq ""} {
        return [list $S(tmin) $S(tmax)]
    }
    lassign $S(range) unit from to
    if {$unit eq "bars"} {
        return [list [bar_tick $from] [bar_tick [expr {$to + 1}]]]
    }
    set first [seconds_tick $from]
    set last [seconds_tick $to]
    return [list $first [expr {max($last, $first + 1)}]]
}

# Returns the width of the figure when -z gives the width of a bar: the keys, and the range at
# that width of its first bar, within 400 and 16384 pixels.
proc midiview::zoomed_width {} {
    variable S
    variable W
    lassign [figure_ticks] from to
    set xs [expr {$S(zoom) / double([bar_length_at $from])}]
    set width [expr {int(ceil([$W(keys) cget -width] + ($to - $from) * $xs + 8))}]
    return [expr {max(400, min(16384, $width))}]
}

# Returns the length in ticks of the bar at a tick (a quarter note's four when there are no
# bars: an SMPTE division, or a signature that makes none).
proc midiview::bar_length_at {tick} {
    variable S
    set length [expr {4 * max(1, abs($S(division)))}]
    foreach segment [bar_segments] {
        lassign $segment from bar
        if {$from > $tick} {
            break
        }
        if {$bar > 0} {
            set length $bar
        }
    }
    return $length
}

# Returns the scale of the figure, {xs kh top}: its range over the roll's width (or -z's width
# of a bar), the keys of the notes drawn fitted to its height.
proc midiview::figure_scale {} {
    variable S
    variable W
    lassign [fit_scale] xs kh top
    lassign [figure_ticks] from to
    if {$S(zoom) ne ""} {
        set xs [expr {$S(zoom) / double([bar_length_at $from])}]
    } else {
        set xs [expr {([winfo width $W(ruler)] - 8.0) / max(1, $to - $from)}]
    }
    return [list $xs $kh $top $from]
}

# Returns the title line's text: the file's name, format, tracks, notes and length in bars and
# seconds, as midilist stamps the end of the track that ends last.
proc midiview::title_text {} {
    variable S
    set name [displayed [tail_of $S(file)]]
    if {$S(lines) == 0} {
        return $name
    }
    set notes [llength $S(notes)]
    set text "$name \u00b7 format $S(format) \u00b7 $S(tracks) track[expr {$S(tracks) == 1 ? "" : "s"}] \u00b7 $notes note[expr {$notes == 1 ? "" : "s"}]"
    set last 0
    for {set t 2} {$t <= $S(tracks)} {incr t} {
        if {$S(t,$t,end) > $S(t,[expr {max($last, 1)}],end)} {
            set last $t
        }
    }
    if {$S(tracks) > 0} {
        set line $S(t,[expr {max($last, 1)}],endLine)
        set bar [stamp bars $line]
        if {[regexp {^(-?[0-9]+)\.([0-9]+)\.([0-9]+)$} $bar -> number beat tick]} {
            set bars [expr {$beat == 1 && $tick == 0 ? $number - 1 : $number}]
            append text " \u00b7 $bars bar[expr {$bars == 1 ? "" : "s"}]"
        }
        set seconds [stamp secs $line]
        if {[string is double -strict $seconds]} {
            append text [format " \u00b7 %.1f s" $seconds]
        }
    }
    if {$S(range) ne ""} {
        lassign $S(range) unit from to
        append text [expr {$unit eq "bars" ? " \u00b7 bars $from to $to shown" : " \u00b7 from $from s to $to s shown"}]
    }
    return $text
}

# Returns the legend's entries, {count entries}: how many there are, and the first limit of
# them, {id colour text} each: the tracks drawn (with notes, and chosen by -t), or, coloured by
# channel, the channels of their notes. Only those that can show are made and measured.
proc midiview::legend_entries {limit} {
    variable S
    set entries {}
    if {$S(colourBy) eq "channel"} {
        for {set t 1} {$t <= $S(tracks)} {incr t} {
            if {$S(t,$t,notes) > 0 && [track_shown $t]} {
                foreach channel $S(t,$t,channels) {
                    set drawn($channel) 1
                }
            }
        }
        for {set channel 1} {$channel <= 16} {incr channel} {
            if {[info exists drawn($channel)] && $S(c,$channel,notes) > 0} {
                set text "ch $channel"
                set instruments [channel_instruments $channel]
                if {$instruments ne ""} {
                    append text " \u00b7 $instruments"
                }
                lappend entries [list c$channel [channel_colour $channel] $text]
            }
        }
        return [list [llength $entries] $entries]
    }
    set count 0
    for {set t 1} {$t <= $S(tracks)} {incr t} {
        if {$S(t,$t,notes) > 0 && [track_shown $t]} {
            if {[incr count] > $limit} {
                continue
            }
            set text $t
            foreach part [list [cut $S(t,$t,name) 40] [cut [instrument_text $t] 40]] {
                if {$part ne ""} {
                    append text [expr {$text eq $t ? "  " : " \u00b7 "}]$part
                }
            }
            lappend entries [list t$t $S(t,$t,colour) $text]
        }
    }
    return [list $count $entries]
}

# Draws the legend under the roll: its entries in columns as wide as the widest, down each
# column and on to the next, in as many rows as it needs up to legendShare of the figure's
# height; what does not fit is counted in a last entry. Sets S(legend) for -n: {id x y w h
# text} of each entry drawn, and S(legendMore), the entries left out.
proc midiview::draw_legend {height} {
    variable S
    variable W
    variable legendRow
    variable legendShare
    set canvas $W(legend)
    $canvas delete all
    set most [expr {max(1, int($height * $legendShare / $legendRow))}]
    # No column is narrower than 60 pixels: no more entries than that many columns hold show.
    lassign [legend_entries [expr {$most * max(1, ($S(width) - 16) / 60)}]] n entries
    set S(legend) {}
    set S(legendMore) 0
    if {$entries eq ""} {
        $canvas configure -height 1
        return
    }
    set widest 0
    foreach entry $entries {
        set widest [expr {max($widest, [font measure MidiviewLegend [lindex $entry 2]])}]
    }
    set column [expr {$widest + 34}]
    set columns [expr {max(1, ($S(width) - 16) / $column)}]
    set rows [expr {($n + $columns - 1) / $columns}]
    if {$rows > $most} {
        set rows $most
        set shown [expr {$rows * $columns - 1}]
        set S(legendMore) [expr {$n - $shown}]
        set entries [lrange $entries 0 $shown-1]
        lappend entries [list more "" "\u2026 and $S(legendMore) more [expr {$S(colourBy) eq "channel" ? "channels" : "tracks"}]"]
    }
    set i 0
    foreach entry $entries {
        lassign $entry id colour text
        set x [expr {8 + ($i / $rows) * $column}]
        set y [expr {4 + ($i % $rows) * $legendRow}]
        set textX $x
        if {$colour ne ""} {
            $canvas create rectangle $x [expr {$y + 3}] [expr {$x + 12}] [expr {$y + 15}] -fill $colour -outline ""
            set textX [expr {$x + 18}]
        }
        $canvas create text $textX [expr {$y + 9}] -anchor w -text $text -font MidiviewLegend -fill #202124
        if {$id ne "more"} {
            lappend S(legend) [list $id $x $y [expr {$textX - $x + [font measure MidiviewLegend $text]}] $legendRow $text]
        }
        incr i
    }
    $canvas configure -height [expr {$rows * $legendRow + 8}]
}

# Lays the figure out once the file is read: its title, the tracks chosen, its legend, and,
# with -z, its width; then the scale that shows its range.
proc midiview::lay_out_figure {} {
    variable S
    variable W
    if {$S(only) ne ""} {
        for {set t 1} {$t <= $S(tracks)} {incr t} {
            set S(t,$t,shown) [expr {$t in $S(only)}]
        }
    }
    $W(title) configure -text [title_text]
    if {$S(zoom) ne ""} {
        set S(width) [zoomed_width]
        place $W(ui) -width $S(width)
    }
    draw_legend $S(height)
    update idletasks
}
