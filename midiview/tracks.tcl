
# --- The tracks: their colours, the track list, and showing and hiding them ----------------

namespace eval midiview {
    # The colours of the tracks that have notes, in track order, one each for 20 tracks: made
    # to tell categories apart on white (picked one by one, each the farthest from those
    # before it, among colours neither too light nor too dull, in full and in the pale shades
    # of soft notes): each pair at least 13 apart in CIEDE2000 (25 in CIE76), and apart from
    # the drums' grey. The 21st track takes the first again.
    variable palette {
        #1f6fb4 #d9480f #00b43c #cc2484 #c09c00 #b484fc #00a8a8 #48540c #6c3c00 #84303c
        #780c9c #48489c #d8843c #d884b4 #006c3c #fc4854 #549000 #789cfc #84a86c #00a8e4
    }
    # Drum tracks (all notes on channel 10) share a neutral grey; a track without notes has
    # a lighter one in the list.
    variable drumColour #6b6e73
    variable emptyColour #c4c7cc
}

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

# Returns the fills of notes of a colour, by velocity 0 to 255, in eight shades: the colour
# mixed with white, from 30 % of it for velocities 0 to 15 up to all of it for 112 to 127
# (velocities above 127, which only a damaged file has, as 127). Eight shades rather than 128
# because the canvas takes twice as long over a hundred thousand notes in hundreds of
# colours. The manual page gives the same rule. Made once per colour, not per track.
proc midiview::track_fills {colour} {
    variable fills
    if {![info exists fills($colour)]} {
        set shades [lmap level {0 1 2 3 4 5 6 7} {mix $colour [expr {0.3 + 0.1 * $level}]}]
        set list {}
        for {set v 0} {$v < 256} {incr v} {
            lappend list [lindex $shades [expr {min($v, 127) / 16}]]
        }
        set fills($colour) $list
    }
    return $fills($colour)
}

# Gives a track its colour, its outline's and its colour's place (slot): the next of the
# palette for a track that has notes, the drums' grey for a drum track, a light grey in the
# list for a track without notes.
proc midiview::give_colour {track} {
    variable S
    variable palette
    variable drumColour
    variable emptyColour
    if {$S(t,$track,notes) == 0} {
        set S(t,$track,slot) none
        set colour $emptyColour
    } elseif {$S(t,$track,drums)} {
        set S(t,$track,slot) drums
        set colour $drumColour
    } else {
        set S(t,$track,slot) [expr {$S(slots) % [llength $palette]}]
        set colour [lindex $palette $S(t,$track,slot)]
        incr S(slots)
    }
    set S(t,$track,colour) $colour
    set S(t,$track,edge) [darken $colour 0.62]
}

# Returns the colour of a channel's notes when they are coloured by channel: the palette's
# first fifteen colours for channels 1 to 9 and 11 to 16, the drums' grey for channel 10.
proc midiview::channel_colour {channel} {
    variable palette
    variable drumColour
    if {$channel == 10} {
        return $drumColour
    }
    return [lindex $palette [expr {($channel < 10 ? $channel - 1 : $channel - 2) % [llength $palette]}]]
}

# Returns the instruments of a channel: the General MIDI names of the programs given it in
# any track, in order ("percussion" for channel 10).
proc midiview::channel_instruments {channel} {
    variable S
    if {$channel == 10} {
        return percussion
    }
    set names {}
    for {set t 1} {$t <= $S(tracks)} {incr t} {
        foreach program $S(t,$t,programs) {
            lassign $program on number
            if {$on == $channel && [instrument_name $number] ni $names} {
                lappend names [instrument_name $number]
            }
        }
    }
    return [join $names ", "]
}

# Returns {slot edge ...}: the outline colour of every colour's place given out.
proc midiview::slot_edges {} {
    variable S
    variable palette
    variable drumColour
    set edges [list drums [darken $drumColour 0.62]]
    for {set slot 0} {$slot < min($S(slots), [llength $palette])} {incr slot} {
        lappend edges $slot [darken [lindex $palette $slot] 0.62]
    }
    return $edges
}

# Returns the instrument column of a track: the General MIDI names of its programs, in the
# order of their first program change, and "percussion" for channel 10.
proc midiview::instrument_text {track} {
    variable S
    variable drumChannel
    set names {}
    foreach program $S(t,$track,programs) {
        lassign $program channel number
        if {$channel == $drumChannel} {
            continue
        }
        set name [instrument_name $number]
        if {$name ni $names} {
            lappend names $name
        }
    }
    if {$drumChannel in $S(t,$track,channels)} {
        lappend names "percussion"
    }
    return [join $names ", "]
}

# Fills the track list: a row per track with its colour (the legend, the colour of its notes
# and sticks), whether it is shown, its name, channels, instrument, notes and stray
# note-offs; then fits the columns.
proc midiview::fill_tracks {} {
    variable S
    variable W
    set tree $W(tree)
    set rows {}
    for {set t 1} {$t <= $S(tracks)} {incr t} {
        # One swatch per colour, not per track: Tk deletes every image at the end, and the
        # deletion of each looks at all the others (65,535 tracks took minutes).
        set image swatch[string trimleft $S(t,$t,colour) #]
        if {[catch {image width $image}]} {
            image create photo $image -width 12 -height 12
            $image put $S(t,$t,colour) -to 0 0 12 12
        }
        set values [track_values $t]
        $tree insert {} end -id t$t -text $t -image $image -values $values
        lappend rows $values
    }
    fit_columns $rows
    fill_channels
}

# Returns a track's cells of the track list: shown, name, channels, instrument, notes, strays.
proc midiview::track_values {t} {
    variable S
    return [list [shown_text $t] $S(t,$t,name) [join $S(t,$t,channels) ,] [instrument_text $t] \
                $S(t,$t,notes) $S(t,$t,strays)]
}

# Puts a row in the track list for each channel that has notes, after the tracks, while the
# notes are coloured by channel (c1 ... c16, each with the channel's colour, instruments and
# notes), so that Show, Hide and Solo work on channels; takes them away otherwise.
proc midiview::fill_channels {} {
    variable S
    variable W
    set tree $W(tree)
    foreach item [$tree children {}] {
        if {[string index $item 0] eq "c"} {
            $tree delete $item
        }
    }
    if {$S(colourBy) ne "channel"} {
        return
    }
    # The first column holds "ch 16" too.
    set font [ttk::style lookup Treeview -font]
    set need [expr {[font measure [expr {$font eq "" ? "TkDefaultFont" : $font}] "ch 16"] + 40}]
    if {[$tree column #0 -width] < $need} {
        $tree column #0 -width $need
    }
    for {set channel 1} {$channel <= 16} {incr channel} {
        if {$S(c,$channel,notes) == 0} {
            continue
        }
        set colour [channel_colour $channel]
        set image swatch[string trimleft $colour #]
        if {[catch {image width $image}]} {
            image create photo $image -width 12 -height 12
            $image put $colour -to 0 0 12 12
        }
        $tree insert {} end -id c$channel -text "ch $channel" -image $image \
            -values [list [channel_shown_text $channel] "channel $channel" $channel \
                         [channel_instruments $channel] $S(c,$channel,notes) ""]
    }
}

proc midiview::channel_shown_text {channel} {
    variable S
    if {$S(chanSolo) == $channel} {
        return S
    }
    if {$S(chanSolo)} {
        return "\u00b7"
    }
    return [expr {$S(c,$channel,shown) ? "\u2713" : "\u2013"}]
}

# The columns of the track list: {column title least most} for each, in pixels.
namespace eval midiview {
    variable columns {
        #0 Track 50 100 shown "" 22 22 name Name 80 320 channels Ch 40 140
        instrument Instrument 90 320 notes Notes 40 200 strays Stray 40 200
    }
}

# Fits each column of the track list to its longest text (the Notes column to six digits at
# least), between its least and most width; the name and instrument columns also share what
# is left of 55 % of the window's width, so that the roll keeps a good part of it. Longer texts
# show whole when the pointer rests on them (on_tree_motion), and a column is widened by
# dragging the line at the right of its heading.
proc midiview::fit_columns {rows} {
    variable S
    variable W
    variable columns
    set tree $W(tree)
    set font [ttk::style lookup Treeview -font]
    if {$font eq ""} {
        set font TkDefaultFont
    }
    set index [dict create shown 0 name 1 channels 2 instrument 3 notes 4 strays 5]
    foreach {column title least most} $columns {
        set texts {}
        if {$column eq "#0"} {
            lappend texts $S(tracks)
        } elseif {$column eq "notes"} {
            lappend texts 000000
        }
        set longest 0
        if {$column ne "#0"} {
            # The texts of the longest few, measured: a proportional font.
            set at [dict get $index $column]
            foreach row $rows {
                set text [lindex $row $at]
                set length [string length $text]
                if {$length >= $longest * 0.7} {
                    lappend texts $text
                    set longest [expr {max($longest, $length)}]
                }
            }
        }
        # The padding of a cell, and in the first column the indent and the swatch.
        set need [expr {[font measure TkHeadingFont $title] + 14}]
        foreach text $texts {
            set need [expr {max($need, [font measure $font $text] + ($column eq "#0" ? 40 : 14))}]
        }
        set width($column) [expr {max($least, min($most, $need))}]
    }
    set room [expr {$S(width) * 11 / 20}]
    set fixed 0
    foreach column {#0 shown channels notes strays} {
        incr fixed $width($column)
    }
    set left [expr {$room - $fixed - [winfo reqwidth [winfo parent $tree].scroll]}]
    if {$width(name) + $width(instrument) > $left} {
        set share [expr {max(0.0, double($left)) / ($width(name) + $width(instrument))}]
        foreach column {name instrument} {
            set width($column) [expr {max(80, int($width($column) * $share))}]
        }
    }
    set total 0
    foreach {column title least most} $columns {
        $tree column $column -width $width($column) -minwidth [expr {min($least, 40)}]
        incr total $width($column)
    }
    set S(listWidth) [expr {$total + [winfo reqwidth [winfo parent $tree].scroll]}]
}

# Gives the track list the width of its columns: the pane's sash, once placed, stays where it
# is when the list asks for more.
proc midiview::size_track_list {} {
    variable S
    variable W
    update idletasks
    if {$S(headless)} {
        $W(body).tracks configure -width $S(listWidth)
    } else {
        $W(body) sashpos 0 $S(listWidth)
    }
    update idletasks
}

# Shows the whole text of the name or instrument cell under the pointer, in a tip beside it.
proc midiview::on_tree_motion {x y} {
    variable W
    set tree $W(tree)
    set item [$tree identify item $x $y]
    set column [$tree identify column $x $y]
    set columnName [dict get {#0 "" #1 shown #2 name #3 channels #4 instrument #5 notes #6 strays} $column]
    if {$item eq "" || $columnName ni {name instrument channels}} {
        hide_tip
        return
    }
    set text [$tree set $item $columnName]
    if {$text eq ""} {
        hide_tip
        return
    }
    show_tip [cut $text 1000] [expr {[winfo rootx $tree] + $x + 14}] [expr {[winfo rooty $tree] + $y + 18}]
}

proc midiview::show_tip {text x y} {
    variable W
    set tip $W(tip)
    if {![winfo exists $tip]} {
        toplevel $tip -bd 1 -bg #5f6368
        wm overrideredirect $tip 1
        label $tip.text -bg #fffbe6 -fg #202124 -justify left -wraplength 480 -font TkDefaultFont \
            -padx 4 -pady 2
        pack $tip.text
    }
    $tip.text configure -text $text
    wm geometry $tip +$x+$y
    wm deiconify $tip
    raise $tip
}

proc midiview::hide_tip {} {
    variable W
    if {[winfo exists $W(tip)]} {
        wm withdraw $W(tip)
    }
}

proc midiview::shown_text {t} {
    variable S
    if {$S(solo) == $t} {
        return S
    }
    if {$S(solo)} {
        # Hidden while another is shown alone; its own setting comes back after.
        return "\u00b7"
    }
    return [expr {$S(t,$t,shown) ? "\u2713" : "\u2013"}]
}

# Shows and hides the tracks' items as the list says: a solo track alone, or every shown one;
# then the channels' (apply_channels).
proc midiview::apply_visibility {} {
    variable S
    variable W
    for {set t 1} {$t <= $S(tracks)} {incr t} {
        set_track_state $t [expr {[track_shown $t] ? "normal" : "hidden"}]
    }
    apply_channels
    if {!$S(headless)} {
        for {set t 1} {$t <= $S(tracks)} {incr t} {
            $W(tree) set t$t shown [shown_text $t]
        }
        for {set channel 1} {$channel <= 16} {incr channel} {
            if {[$W(tree) exists c$channel]} {
                $W(tree) set c$channel shown [channel_shown_text $channel]
            }
        }
    }
    schedule_redraw
}

proc midiview::track_shown {t} {
    variable S
    return [expr {$S(solo) ? $S(solo) == $t : $S(t,$t,shown)}]
}

# The track list's actions on the selected rows, tracks (t1, ...) and channels (c1, ...):
# show, hide, solo (again: no solo).
proc midiview::selected_tracks {} {
    variable W
    set tracks {}
    foreach item [$W(tree) selection] {
        if {[string index $item 0] eq "t"} {
            lappend tracks [string range $item 1 end]
        }
    }
    return $tracks
}
proc midiview::selected_channels {} {
    variable W
    set channels {}
    foreach item [$W(tree) selection] {
        if {[string index $item 0] eq "c"} {
            lappend channels [string range $item 1 end]
        }
    }
    return $channels
}
proc midiview::show_tracks {shown} {
    variable S
    foreach t [selected_tracks] {
        set S(t,$t,shown) $shown
    }
    foreach channel [selected_channels] {
        set S(c,$channel,shown) $shown
    }
    apply_visibility
}
proc midiview::toggle_track {t} {
    variable S
    set S(t,$t,shown) [expr {!$S(t,$t,shown)}]
    apply_visibility
}
proc midiview::toggle_channel {channel} {
    variable S
    set S(c,$channel,shown) [expr {!$S(c,$channel,shown)}]
    apply_visibility
}
proc midiview::toggle_selected {} {
    variable S
    set t [lindex [selected_tracks] 0]
    set channel [lindex [selected_channels] 0]
    if {$t ne ""} {
        show_tracks [expr {!$S(t,$t,shown)}]
    } elseif {$channel ne ""} {
        show_tracks [expr {!$S(c,$channel,shown)}]
    }
}
proc midiview::solo_track {} {
    variable S
    set t [lindex [selected_tracks] 0]
    set channel [lindex [selected_channels] 0]
    if {$channel ne "" && $t eq ""} {
        set S(chanSolo) [expr {$S(chanSolo) == $channel ? 0 : $channel}]
    } elseif {$t eq "" || $S(solo) == $t} {
        set S(solo) 0
    } else {
        set S(solo) $t
    }
    apply_visibility
}
proc midiview::show_all {} {
    variable S
    set S(solo) 0
    set S(chanSolo) 0
    for {set t 1} {$t <= $S(tracks)} {incr t} {
        set S(t,$t,shown) 1
    }
    for {set channel 1} {$channel <= 16} {incr channel} {
        set S(c,$channel,shown) 1
    }
    apply_visibility
}

# View, Colour by channel: the notes coloured by channel rather than by track, and the
# channels in the track list, where Show, Hide and Solo work on them too.
proc midiview::set_colouring {} {
    variable S
    recolour
    fill_channels
    if {$S(colourBy) eq "track"} {
        # Without their rows, no channel stays hidden.
        set S(chanSolo) 0
        for {set channel 1} {$channel <= 16} {incr channel} {
            set S(c,$channel,shown) 1
        }
    }
    apply_visibility
}
proc midiview::toggle_colouring {} {
    variable S
    set S(colourBy) [expr {$S(colourBy) eq "track" ? "channel" : "track"}]
    set_colouring
}
proc midiview::on_tree_click {x y} {
    variable W
    set item [$W(tree) identify item $x $y]
    if {$item ne "" && [$W(tree) identify column $x $y] eq "#1"} {
        if {[string index $item 0] eq "c"} {
            toggle_channel [string range $item 1 end]
        } else {
            toggle_track [string range $item 1 end]
        }
    }
}
