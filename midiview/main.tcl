
# --- Headless: the notes as drawn, the picture, the end -------------------------------------

# Writes the notes as drawn, for tests: the file, the map from ticks and keys to the
# picture's pixels, a line per track as the track list shows it (its name as it reads), a line
# per note with its rectangle's corners in the picture (the window's pixels; a drum hit's box
# in the drum lane), the marks, the ruler's bar numbers and labels with their boxes, the keys'
# labels, the lanes, the title and the legend of a figure, the track list's columns and rows
# in the window, and midilist's report.
proc midiview::write_notes {} {
    variable S
    variable W
    set c $W(roll)
    fconfigure stdout -translation lf -encoding utf-8
    lassign [widget_origin $c] rx ry
    set x0 [expr {$rx - [$c canvasx 0]}]
    set y0 [expr {$ry - [$c canvasy 0]}]
    puts "file format $S(format) tracks $S(tracks) division $S(division) lines $S(lines)"
    puts [format "map %.3f %.9g %.3f %.9g %d roll %d %d %d %d" $x0 $S(xs) $y0 $S(kh) $S(keytop) \
              $rx $ry [winfo width $c] [winfo height $c]]
    for {set t 1} {$t <= $S(tracks)} {incr t} {
        lassign [track_values $t] shown name channels instrument notes strays
        puts "track $t $S(t,$t,colour) $shown notes=$notes strays=$strays channels=$channels instrument=\"$instrument\" name=\"$name\""
    }
    lassign [widget_origin $W(drums)] dx dy
    set dx [expr {$dx - [$W(drums) canvasx 0]}]
    for {set t 1} {$t <= $S(tracks)} {incr t} {
        foreach id $S(t,$t,hits) {
            set hitOf($S(hit,$id)) $id
        }
    }
    set i 0
    foreach note $S(notes) {
        scan $note {%d %d %d %d %d %d %d %d %d} track channel key start end velocity onLine \
            endLine open
        if {[info exists hitOf($i)]} {
            lassign [$W(drums) coords $hitOf($i)] x1 y1 x2 y2
            set box [list [expr {$dx + $x1 - 1.5}] [expr {$dy + $y1}] [expr {$dx + $x2 + 1.5}] [expr {$dy + $y2}]]
            set shown [expr {[$W(drums) itemcget $hitOf($i) -state] ne "hidden"}]
        } else {
            lassign [$c coords [expr {$S(t,$track,item0) + $i - $S(t,$track,first)}]] x1 y1 x2 y2
            set box [list [expr {$x0 + $x1}] [expr {$y0 + $y1}] [expr {$x0 + $x2}] [expr {$y0 + $y2}]]
            set shown [expr {$S(t,$track,state) eq "normal" && $S(c,$channel,state)}]
        }
        set bar [stamp bars $onLine]
        set seconds [stamp secs $onLine]
        if {$bar eq ""} {
            set bar -
        }
        if {$seconds eq ""} {
            set seconds -
        }
        puts [format "note %d %d %d %d %d %d %d %.3f %.3f %.3f %.3f %s %s %d" $track $channel $key \
                  $start $end $velocity $open {*}$box $bar $seconds $shown]
        incr i
    }
    foreach id [$c find withtag mark] {
        lassign [$c coords $id] x1 y1 x2 y2
        puts [format "mark %.3f %.3f %.3f" [expr {$x0 + $x1}] [expr {$y0 + $y1}] [expr {$y0 + $y2}]]
    }
    set r $W(ruler)
    lassign [widget_origin $r] ox oy
    set ox [expr {$ox - [$r canvasx 0]}]
    foreach id [$r find withtag barnumber] {
        puts "bar [format %.3f [expr {$x0 + [lindex [$r coords $id] 0] - 3}]] [$r itemcget $id -text]"
    }
    foreach {kind tag} {barlabel barnumber label text} {
        foreach id [$r find withtag $tag] {
            lassign [$r bbox $id] x1 y1 x2 y2
            puts [format "%s %.3f %.3f %.3f %.3f \"%s\"" $kind [expr {$ox + $x1}] [expr {$oy + $y1}] \
                      [expr {$ox + $x2}] [expr {$oy + $y2}] [$r itemcget $id -text]]
        }
    }
    foreach group [ruler_layout $S(xs)] {
        lassign $group tick row parts
        foreach part $parts {
            puts "ruler $tick $row [lindex $part 5] \"[lindex $part 0]\""
        }
    }
    foreach id [$W(keys) find withtag keylabel] {
        set key [string range [lsearch -inline -regexp [$W(keys) gettags $id] {^k[0-9]+$}] 1 end]
        puts "keylabel $key \"[$W(keys) itemcget $id -text]\""
    }
    foreach {name widget} [list lane $W(lane) drumlane $W(drums) pedallane $W(pedal)] {
        if {[winfo ismapped $widget]} {
            puts "$name [join [widget_origin $widget] " "] [winfo width $widget] [winfo height $widget]"
        }
    }
    if {[winfo ismapped $W(drums)]} {
        lassign [widget_origin $W(drumCorner)] cx cy
        foreach id [$W(drumCorner) find withtag drumname] {
            set key [string range [lsearch -inline -regexp [$W(drumCorner) gettags $id] {^k[0-9]+$}] 1 end]
            lassign [$W(drumCorner) bbox $id] x1 y1 x2 y2
            set top [expr {$cy + [drum_y $key]}]
            puts [format {drumrow %d %d %d %d %d "%s"} $key [expr {$cx + $x1}] $top [expr {$cx + $x2}] \
                      [expr {$top + $S(drumRow)}] [$W(drumCorner) itemcget $id -text]]
        }
    }
    if {$S(figure)} {
        puts "title \"[$W(title) cget -text]\""
        lassign [widget_origin $W(legend)] lx ly
        foreach entry $S(legend) {
            lassign $entry id x y w h text
            puts "legend $id [expr {$lx + $x}] [expr {$ly + $y}] $w $h \"$text\""
        }
        if {$S(legendMore)} {
            puts "legend-more $S(legendMore)"
        }
    } else {
        set tree $W(tree)
        foreach column {#0 shown name channels instrument notes strays} {
            puts "column $column [$tree column $column -width]"
        }
        lassign [widget_origin $tree] tx ty
        for {set t 1} {$t <= min($S(tracks), 200)} {incr t} {
            set box [$tree bbox t$t]
            if {$box ne ""} {
                lassign $box x y w h
                puts "row $t [expr {$tx + $x}] [expr {$ty + $y}] $w $h"
            }
        }
    }
    if {[winfo ismapped $W(damage)]} {
        puts "damage \"[$W(damage) cget -text]\""
    }
    puts "status \"[expr {$S(figure) ? [summary_text] : [$W(status) cget -text]}]\""
    if {[llength $S(notes)] > 0} {
        puts "note-status \"[note_text 0]\""
    }
    flush stdout
}

# Returns where a widget is in the picture: its x and y in the frame .ui.
proc midiview::widget_origin {widget} {
    variable W
    return [list [expr {[winfo rootx $widget] - [winfo rootx $W(ui)]}] [expr {[winfo rooty $widget] - [winfo rooty $W(ui)]}]]
}

# Headless: draws the file, writes the picture and the notes as asked, and exits: status 0
# after a complete listing, 1 (with midilist's report on the standard error stream) after a
# damaged one or any failure. A file that midilist could not list at all gets no picture.
# Where the picture goes was looked at before (plan).
proc midiview::run_headless {file picture plan notes} {
    variable S
    # Drawn while the window is withdrawn: a canvas draws nothing while it is not mapped, and
    # once it is, only what comes into view, a tile at a time. (Drawn mapped, a roll of a
    # picture of 16384 x 16384 pixels would be drawn whole into a pixmap of a gigabyte in the
    # X server at every change.)
    wm withdraw .
    set whole [open_file $file]
    update
    draw_view
    wm deiconify .
    update
    if {$S(lines) > 0 || $S(report) eq ""} {
        if {$plan ne ""} {
            write_picture $picture $plan
        }
        if {$notes} {
            write_notes_out $file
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
    if {[info exists W(tree)] && [info commands $W(tree)] ne ""} {
        $W(tree) delete [$W(tree) children {}]
    }
    # A virtual display of its own ends by itself once the program is gone.
    exit $status
}

# Starts a virtual display of its own for -o and -n where there is none (DISPLAY not set):
# Xvfb, on the first free display number (which it tells on the pipe, once it takes clients),
# with a screen of the picture's size up to 4096 x 4096 in true colour. It ends by itself
# (-terminate) once its last client, this program, has gone, however it ends; stop_display
# ends it where Tk never came to use it. Returns an error that says what is missing when Xvfb is not installed.
proc midiview::start_display {width height} {
    variable S
    set server [auto_execok Xvfb]
    if {$server eq ""} {
        error "cannot open the display: DISPLAY is not set, and Xvfb, which midiview starts for -o and -n without one, is not installed (Debian's package xvfb; or run midiview under xvfb-run)"
    }
    set screen [expr {min(max($width, 640), 4096)}]x[expr {min(max($height, 480), 4096)}]x24
    set pipe [open |[list {*}$server -displayfd 1 -screen 0 $screen -nolisten tcp -terminate 2>/dev/null] r]
    set S(xvfb) $pipe
    if {[gets $pipe number] < 0 || ![string is integer -strict $number]} {
        stop_display
        error "cannot open the display: DISPLAY is not set, and Xvfb did not start"
    }
    set ::env(DISPLAY) :$number
}

proc midiview::stop_display {} {
    variable S
    if {[info exists S(xvfb)]} {
        catch {exec kill [pid $S(xvfb)]}
        catch {close $S(xvfb)}
        unset S(xvfb)
    }
}

# --- Start ----------------------------------------------------------------------------------

# Reads the arguments; returns a dict of options, or an error for a wrong one.
proc midiview::parse_arguments {arguments} {
    set options [dict create picture "" drawing 0 notes 0 size 1200x800 file "" octave C4 \
                     colour track tracks "" range "" zoom ""]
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
                # An empty name is a picture too, which cannot be written.
                if {$argument eq "-o"} {
                    dict set options drawing 1
                }
                incr i 2
            }
            -n {
                dict set options notes 1
                incr i
            }
            -c {
                dict set options colour channel
                incr i
            }
            -t - -r - -z {
                if {$i + 1 >= $n} {
                    error "option $argument needs a value"
                }
                set value [lindex $arguments $i+1]
                switch -- $argument {
                    -t {dict set options tracks [parse_tracks $value]}
                    -r {dict set options range [parse_range $value]}
                    -z {
                        if {![regexp {^0*([0-9]{1,5})$} $value -> digits] || [scan $digits %d] < 1
                            || [scan $digits %d] > 16384} {
                            error "the width of a bar is a number of pixels, from 1 to 16384"
                        }
                        dict set options zoom [scan $digits %d]
                    }
                }
                incr i 2
            }
            -l {
                dict set options octave c5
                incr i
            }
            default {
                error "no such option: [displayed $argument]"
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
    # Decimal, whatever zeros lead: 0400x0300 is 400 by 300.
    if {![regexp {^0*([0-9]{1,5})x0*([0-9]{1,5})$} [dict get $options size] -> width height]
        || [scan $width %d] < 400 || [scan $height %d] < 300
        || [scan $width %d] > 16384 || [scan $height %d] > 16384} {
        error "the size is WIDTHxHEIGHT, from 400x300 to 16384x16384"
    }
    dict set options width [scan $width %d]
    dict set options height [scan $height %d]
    if {([dict get $options drawing] || [dict get $options notes]) && [dict get $options file] eq ""} {
        error "-o and -n need a file"
    }
    if {!([dict get $options drawing] || [dict get $options notes])
        && ([dict get $options tracks] ne "" || [dict get $options range] ne "" || [dict get $options zoom] ne "")} {
        error "-t, -r and -z choose what -o and -n draw: give -o or -n"
    }
    return $options
}

proc midiview::main {arguments} {
    variable S
    variable version
    variable usage
    # The arguments and the path of midilist as bytes, then names as bytes from here on.
    set start [encoding system]
    set arguments [argument_bytes $arguments $start]
    set S(midilist) [encoding convertto $start [find_midilist [info script]]]
    set S(helper) [encoding convertto $start [find_output_helper [info script]]]
    encoding system iso8859-1
    fconfigure stderr -encoding iso8859-1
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
    set S(headless) [expr {[dict get $options drawing] || [dict get $options notes]}]
    set S(octave) [dict get $options octave]
    set S(figure) $S(headless)
    set S(colourBy) [dict get $options colour]
    set S(only) [dict get $options tracks]
    set S(range) [dict get $options range]
    set S(zoom) [dict get $options zoom]
    set file [dict get $options file]
    set picture [dict get $options picture]
    # Where the picture and the notes go, before anything is drawn.
    set plan ""
    if {[dict get $options drawing] && [catch {plan_output $picture $file} plan]} {
        puts stderr "midiview: $plan"
        exit 1
    }
    if {[dict get $options notes] && [catch {plan_notes $file} problem]} {
        puts stderr "midiview: $problem"
        exit 1
    }
    # Tk reads ::argv for options of its own: it gets none.
    set ::argv {}
    set ::argc 0
    if {$S(headless) && (![info exists ::env(DISPLAY)] || $::env(DISPLAY) eq "")} {
        if {[catch {start_display [dict get $options width] [dict get $options height]} problem]} {
            puts stderr "midiview: $problem"
            exit 1
        }
    }
    if {[catch {package require Tk} problem]} {
        stop_display
        puts stderr "midiview: cannot open the display: $problem (headless pictures need a display too: without DISPLAY midiview starts Xvfb, or run it under xvfb-run)"
        exit 1
    }
    interp bgerror {} [list apply {{message options} {midiview::fail $message}}]
    build_window [dict get $options width] [dict get $options height]
    if {$S(midilist) eq ""} {
        fail "cannot find midilist beside [file dirname [file normalize [info script]]] (it is looked for in the same folder, and in ../converter of a build tree)"
        return
    }
    if {$S(headless)} {
        if {[catch {run_headless $file $picture $plan [dict get $options notes]} problem options]} {
            # A reader of the pipe that has gone (midiview -n song.mid | head) ends the run
            # quietly, as SIGPIPE ends midilist: with the status that the shell shows for it.
            if {[dict get $options -errorcode] eq {MIDIVIEW PIPE}} {
                quit 141
            }
            puts stderr "midiview: $problem"
            quit 1
        }
    } elseif {$file ne ""} {
        update
        guard midiview::open_file $file
    }
}

# Run as a program (not sourced by a benchmark or a test's driver).
if {[info exists ::argv0] && [file normalize $::argv0] eq [file normalize [info script]]} {
    if {[catch {midiview::main $::argv} problem]} {
        puts stderr "midiview: $problem"
        exit 1
    }
    if {!$midiview::S(headless)} {
        vwait forever
    }
}
