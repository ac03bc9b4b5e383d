
# --- The bars and seconds listing, for the details of a note and the bar numbers ---------
#
# Bars and seconds come from midilist itself, from its listing with -sg (seconds, then
# bar.beat.tick, a field each), whose n-th line is the same event as the n-th line of the tick
# listing: the view only ever takes the field of a line it needs, and does no arithmetic of its
# own on tempos. Of the two listings only the tick listing is parsed. The other is started
# only when something first needs it and read only as far as it needs: the ruler wants the
# lines of the time signatures (at the start of a listing, in the first track), a note in
# the status line wants its own two lines. In the window it is then read on in the
# background, a chunk at a time, so that a note is ready when it is pointed at. A chunk is
# kept as the list of its lines, as `split` makes it in C, and a line's field is cut out when
# it is asked for. So a picture made headless (-o) costs one more midilist of a few lines,
# and the full cost (one more midilist run and a split) falls on the window, after the first
# picture is up.
#
# S(times,pipe) (or ""), S(times,lines) the lines read so far, S(times,carry) the piece of a
# line after the last newline, S(times,state) one of idle (not started), reading, done, or
# failed (midilist has no such flags, or its listing does not match the tick listing: no
# stamps are then shown).

# Starts the listing of the times.
proc midiview::stamps_start {form} {
    variable S
    set S($form,lines) {}
    set S($form,carry) ""
    if {[catch {start_listing -sg $S(file)} pipe]} {
        set S($form,state) failed
        return
    }
    set S($form,pipe) $pipe
    set S($form,state) reading
}

# Reads one chunk of the listing of the times; at its end closes the pipe and checks the listing:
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

# Returns the time of listing line n in a form (bars or secs), or "" when midilist does
# not give it.
proc midiview::stamp {what n} {
    variable S
    set form times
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
    set space [string first " " $line]
    if {$what eq "secs"} {
        return [string range $line 0 $space-1]
    }
    return [string range $line $space+1 [string first " " $line $space+1]-1]
}

# Reads the forms on in the background while the window is idle, a chunk at a time.
proc midiview::stamps_background {generation} {
    variable S
    if {$generation != $S(generation)} {
        return
    }
    set more 0
    if {$S(times,state) eq "idle"} {
        stamps_start times
    }
    if {$S(times,state) eq "reading"} {
        stamps_chunk times
        set more 1
    }
    if {$more} {
        after 5 [list midiview::guard midiview::stamps_background $generation]
    }
}

# Closes the listing of the times if it is still being read.
proc midiview::stamps_stop {} {
    variable S
    if {[info exists S(times,pipe)] && $S(times,pipe) ne ""} {
        catch {close $S(times,pipe)}
    }
    set S(times,pipe) ""
    set S(times,state) idle
    set S(times,lines) {}
}

