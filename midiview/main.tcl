
# --- Headless: the notes as drawn, the picture, the end -------------------------------------

# Writes the notes as drawn, for tests: the file, the map from ticks and keys to the
# picture's pixels, a line per track as the track list shows it, a line per note with its
# rectangle's corners in the picture (the window's pixels), the marks, the ruler, the keys'
# labels, the lane, the track list's columns and rows, and midilist's report.
proc midiview::write_notes {} {
    variable S
    variable W
    set c $W(roll)
    set tree $W(tree)
    fconfigure stdout -translation lf -encoding utf-8
    set rx [expr {[winfo rootx $c] - [winfo rootx $W(ui)]}]
    set ry [expr {[winfo rooty $c] - [winfo rooty $W(ui)]}]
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
        lassign [$c coords [expr {$S(t,$track,item0) + $i - $S(t,$track,first)}]] x1 y1 x2 y2
        set bar [stamp bars $onLine]
        set seconds [stamp secs $onLine]
        if {$bar eq ""} {
            set bar -
        }
        if {$seconds eq ""} {
            set seconds -
        }
        puts [format "note %d %d %d %d %d %d %d %.3f %.3f %.3f %.3f %s %s %d" $track $channel $key \
                  $start $end $velocity $open [expr {$x0 + $x1}] [expr {$y0 + $y1}] \
                  [expr {$x0 + $x2}] [expr {$y0 + $y2}] $bar $seconds \
                  [expr {$S(t,$track,state) eq "normal"}]]
        incr i
    }
    foreach id [$c find withtag mark] {
        lassign [$c coords $id] x1 y1 x2 y2
        puts [format "mark %.3f %.3f %.3f" [expr {$x0 + $x1}] [expr {$y0 + $y1}] [expr {$y0 + $y2}]]
    }
    set r $W(ruler)
    foreach id [$r find withtag barnumber] {
        puts "bar [format %.3f [expr {$x0 + [lindex [$r coords $id] 0] - 3}]] [$r itemcget $id -text]"
    }
    foreach id [$r find withtag text] {
        puts "label [format %.3f [expr {$x0 + [lindex [$r coords $id] 0]}]] \"[$r itemcget $id -text]\""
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
    if {[winfo ismapped $W(lane)]} {
        set lx [expr {[winfo rootx $W(lane)] - [winfo rootx $W(ui)]}]
        set ly [expr {[winfo rooty $W(lane)] - [winfo rooty $W(ui)]}]
        puts "lane $lx $ly [winfo width $W(lane)] [winfo height $W(lane)]"
    }
    foreach column {#0 shown name channels instrument notes strays} {
        puts "column $column [$tree column $column -width]"
    }
    set tx [expr {[winfo rootx $tree] - [winfo rootx $W(ui)]}]
    set ty [expr {[winfo rooty $tree] - [winfo rooty $W(ui)]}]
    for {set t 1} {$t <= min($S(tracks), 200)} {incr t} {
        set box [$tree bbox t$t]
        if {$box ne ""} {
            lassign $box x y w h
            puts "row $t [expr {$tx + $x}] [expr {$ty + $y}] $w $h"
        }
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
    exit $status
}

# --- Start ----------------------------------------------------------------------------------

# Reads the arguments; returns a dict of options, or an error for a wrong one.
proc midiview::parse_arguments {arguments} {
    set options [dict create picture "" drawing 0 notes 0 size 1200x800 file "" octave C4]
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
    if {[catch {package require Tk} problem]} {
        puts stderr "midiview: cannot open the display: $problem (headless pictures need a display too: run it under xvfb-run)"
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
