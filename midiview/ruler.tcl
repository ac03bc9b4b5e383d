
# --- The ruler over the roll, and the grid of bars and beats in it -------------------------

# Returns the bars of the file as segments {tick length beat number}: from tick on, bars of
# length ticks with beats of beat ticks, the first numbered number. They come from the time
# signatures of every track, each from its tick on (one before tick 0 from tick 0; of several
# at one tick the last listed), as midilist's bars of the whole file count them; in format 2,
# whose tracks are patterns of their own, those of the first track that has any. 4/4 holds
# from tick 0 until the first. A signature that makes no bar (a numerator of 0, a beat that is
# no whole number of ticks) gives a segment of length 0, which draws no bar and counts as one.
# A signature in the middle of a bar starts a new bar, and the part before it counts as a bar.
# The number of the first bar of a segment comes from midilist's bars listing (-g), which
# stamps the signature's line in the bar it cuts short, or at the start of the bar it begins
# on a bar line; without that listing it is counted here.
proc midiview::bar_segments {} {
    variable S
    if {$S(smpte)} {
        return {}
    }
    set division $S(division)
    set segments [list [list 0 [expr {4 * $division}] $division 1]]
    set first [lindex [lsort -integer -index 3 $S(sigs)] 0 3]
    foreach sig $S(sigs) {
        lassign $sig tick value line track
        if {$S(format) == 2 && $track != $first} {
            continue
        }
        set tick [expr {max($tick, 0)}]
        lassign [split $value /] numerator denominator
        set beat 0
        if {[string is integer -strict $denominator] && $denominator > 0 && (4 * $division) % $denominator == 0} {
            set beat [expr {4 * $division / $denominator}]
        }
        set length 0
        if {[string is integer -strict $numerator] && $numerator > 0 && $beat > 0} {
            set length [expr {$numerator * $beat}]
        }
        lassign [lindex $segments end] from previous
        set number [lindex $segments end 3]
        if {$tick > $from} {
            # The bars begun since the segment's first, a bar cut short and a stretch without
            # bars each counted as one.
            incr number [expr {$previous > 0 ? ($tick - $from + $previous - 1) / $previous : 1}]
        }
        if {[regexp {^(-?[0-9]+)\.([0-9]+)\.([0-9]+)$} [stamp bars $line] -> bar in_bar in_beat]} {
            set number [expr {$in_bar == 1 && $in_beat == 0 ? $bar : $bar + 1}]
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

# Draws the ruler and the grid (rows of black keys, beat and bar lines) of the part in view,
# and the keys. The velocity lane has no such lines: it keeps what it has drawn as it scrolls.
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

# Returns the labels of the ruler's second and third rows, as a list of groups {tick row
# parts}, parts being {text colour rank width} each: the time signatures, tempo changes,
# markers and cue points of one tick make one group of the second row, the lyrics of one
# tick one of the third. The rank is 0 for a signature, 1 for a tempo, 2 for the rest. Made
# once per file (S(groups)).
proc midiview::ruler_groups {} {
    variable S
    variable vocabulary
    if {[info exists S(groups)]} {
        return $S(groups)
    }
    set events {}
    # A signature only where the meter changes: one that repeats the meter before it (of the
    # tracks whose signatures make the bars) starts its bar as any other, and says nothing new.
    set first [lindex [lsort -integer -index 3 $S(sigs)] 0 3]
    set meter ""
    foreach sig $S(sigs) {
        lassign $sig tick value line track
        if {$S(format) == 2 && $track != $first} {
            continue
        }
        if {$value ne $meter} {
            lappend events [list $tick 1 0 $value #202124]
        }
        set meter $value
    }
    foreach tempo $S(tempos) {
        lassign $tempo tick value
        if {[string is integer -strict $value] && $value > 0} {
            lappend events [list $tick 1 1 [format "\u2669=%.4g" [expr {60000000.0 / $value}]] #1f4e8c]
        } else {
            lappend events [list $tick 1 1 "\u2669 $value" #1f4e8c]
        }
    }
    foreach text $S(texts) {
        lassign $text tick kind value
        if {$kind eq [dict get $vocabulary lyric]} {
            lappend events [list $tick 2 2 $value #444950]
        } else {
            lappend events [list $tick 1 2 $value #a8071a]
        }
    }
    # By rank first (lsort is stable): each place's parts come in rank order.
    foreach event [lsort -integer -index 2 [lsort -integer -index 0 $events]] {
        lassign $event tick row rank text colour
        if {[string length $text] > 40} {
            set text "[string range $text 0 38]\u2026"
        }
        lappend byPlace($row,$tick) [list $text $colour $rank [font measure MidiviewSmall $text]]
    }
    set groups {}
    foreach place [array names byPlace] {
        lassign [split $place ,] row tick
        lappend groups [list $tick $row $byPlace($place)]
    }
    set S(groups) [lsort -integer -index 0 $groups]
    return $S(groups)
}

# Returns the groups of ruler_groups laid out at the scale xs, each {tick row parts}, each
# part {text colour rank width x shown}. The labels are placed by rank, signatures first,
# then tempos, then the rest, each rank from the left, a group's parts one after the other
# from its tick on: a label is shown when it touches none shown before it, so that no
# signature is hidden by a tempo or a marker, and the others show in their turn as the zoom
# makes room. The spans shown are kept sorted, so that a label is checked against its two
# neighbours only. Made again at each change of scale (S(layout)).
proc midiview::ruler_layout {xs} {
    variable S
    # Kept for the scale it was made at: scrolling does not lay the labels out again.
    if {[info exists S(layout)] && [lindex $S(layout) 0] == $xs} {
        return [lindex $S(layout) 1]
    }
    set groups [ruler_groups]
    set labels {}
    set g 0
    foreach group $groups {
        lassign $group tick row parts
        set cursor($g) [expr {$tick * $xs + 3}]
        set p 0
        foreach part $parts {
            lappend labels [list [lindex $part 2] $tick $g $p $row [lindex $part 3]]
            incr p
        }
        incr g
    }
    foreach label [lsort -integer -index 0 [lsort -integer -index 1 $labels]] {
        lassign $label rank tick g p row width
        set x $cursor($g)
        set spans [expr {[info exists placed($row)] ? $placed($row) : {}}]
        set at [lsearch -bisect -real -index 0 $spans $x]
        set free 1
        foreach neighbour [list [lindex $spans $at] [lindex $spans $at+1]] {
            if {$neighbour ne ""} {
                lassign $neighbour from to
                if {$x < $to + 6 && $x + $width > $from - 6} {
                    set free 0
                }
            }
        }
        if {$free} {
            set placed($row) [linsert $spans $at+1 [list $x [expr {$x + $width}]]]
            set cursor($g) [expr {$x + $width + 6}]
            set labelX($g,$p) $x
        }
    }
    set laid {}
    set g 0
    foreach group $groups {
        lassign $group tick row parts
        set p 0
        set shown {}
        foreach part $parts {
            if {[info exists labelX($g,$p)]} {
                lappend shown [list {*}$part $labelX($g,$p) 1]
            } else {
                lappend shown [list {*}$part 0 0]
            }
            incr p
        }
        lappend laid [list $tick $row $shown]
        incr g
    }
    set S(layout) [list $xs $laid]
    return $laid
}

# Draws the labels of the ruler's second and third rows between ticks t0 and t1: a line at
# each group's tick, across its row where a label of the group is shown, a short one at the
# row's foot where none is; then the labels shown, each on the ruler's ground, which covers
# the short lines of the groups hidden under it.
proc midiview::draw_ruler_texts {t0 t1} {
    variable S
    variable W
    variable rulerRow
    variable groupTexts
    set r $W(ruler)
    array unset groupTexts
    set labels {}
    set laid [ruler_layout $S(xs)]
    set last(1) ""
    set last(2) ""
    for {set g [expr {max(0, [lsearch -bisect -real -index 0 $laid $t0])}]} {$g < [llength $laid]} {incr g} {
        lassign [lindex $laid $g] tick row parts
        if {$tick > $t1} {
            break
        }
        if {$tick < $t0} {
            continue
        }
        set x [expr {$tick * $S(xs)}]
        set shown [lsearch -exact -integer -index 5 $parts 1]
        # One line a pixel: where groups stand closer, the first of them, or the one shown.
        if {$shown < 0 && int($x) eq $last($row)} {
            continue
        }
        set last($row) [expr {int($x)}]
        set bottom [expr {($row + 1) * $rulerRow - 1}]
        set top [expr {$shown >= 0 ? $row * $rulerRow + 2 : $bottom - 5}]
        set id [$r create line $x $top $x $bottom -fill [lindex $parts 0 1] -width 2 -tags [list label mark$row]]
        set groupTexts($id) [list $tick [lmap part $parts {lindex $part 0}]]
        foreach part $parts {
            if {[lindex $part 5]} {
                lappend labels [list $row {*}$part]
            }
        }
    }
    foreach label $labels {
        lassign $label row text colour rank width x
        set y [expr {$row * $rulerRow + 1}]
        $r create rectangle [expr {$x - 1}] $y [expr {$x + $width + 1}] [expr {$y + $rulerRow - 5}] \
            -fill [$r cget -bg] -outline ""
        $r create text $x $y -anchor nw -text $text -fill $colour -font MidiviewSmall -tags [list label text]
    }
}

# Pointing at a line of the ruler tells what stands at its tick, in the status line.
proc midiview::on_ruler_enter {} {
    variable W
    variable groupTexts
    set id [$W(ruler) find withtag current]
    if {[info exists groupTexts($id)]} {
        lassign $groupTexts($id) tick texts
        set_status "tick $tick: [join $texts " \u00b7 "]"
    }
}
