
# --- File names, as the bytes they are, and the outputs --------------------------------------
#
# A name is kept as a string of one character per byte (0 to 255), from the command line's
# own bytes, and Tcl's system encoding is ISO 8859-1 from the start on, which passes each such
# character to the system as its byte: so a name that is not UTF-8 reaches open(), exec and
# rename unchanged. Tcl's file commands would take a name that begins with ~ for a user's home
# folder: such a name is given to them as ./~name (tcl_path), and its folder and last part are
# cut out here (folder_of, tail_of), never by file dirname or file tail. Names are shown in
# the window decoded from UTF-8, with any other byte as \xNN (displayed).

# Returns the arguments as the bytes the program was given, from /proc/self/cmdline, where each
# argument still is what it was; where that cannot be read or does not match, each argument
# encoded back in the encoding that Tcl read them with.
proc midiview::argument_bytes {arguments encoding} {
    set bytes {}
    if {![catch {open /proc/self/cmdline rb} channel]} {
        set all [read $channel]
        close $channel
        set fields [split [string trimright $all \0] \0]
        set bytes [lrange $fields end-[expr {[llength $arguments] - 1}] end]
    }
    if {[llength $arguments] == 0} {
        return {}
    }
    if {[llength $bytes] == [llength $arguments]} {
        set same 1
        foreach given $arguments raw $bytes {
            if {[encoding convertfrom $encoding $raw] ne $given} {
                set same 0
            }
        }
        if {$same} {
            return $bytes
        }
    }
    return [lmap given $arguments {encoding convertto $encoding $given}]
}

# Returns a name as Tcl's file commands must get it: ./ before one that begins with ~.
proc midiview::tcl_path {name} {
    if {[string index $name 0] eq "~"} {
        return ./$name
    }
    return $name
}

# Returns the folder of a path (. for a name without one), where its temporary file goes so
# that the rename stays on one file system; and its last part.
proc midiview::folder_of {path} {
    set slash [string last / $path]
    if {$slash < 0} {
        return .
    }
    if {$slash == 0} {
        return /
    }
    return [string range $path 0 $slash-1]
}
proc midiview::tail_of {path} {
    return [string range $path [string last / $path]+1 end]
}

# Returns bytes as text: the runs of UTF-8 decoded, every other byte as \xNN.
proc midiview::decoded {bytes} {
    set utf8 {^(?:[\x00-\x7f]|[\xc2-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]|[\xe1-\xec\xee\xef][\x80-\xbf]{2}|\xed[\x80-\x9f][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf]{2}|[\xf1-\xf3][\x80-\xbf]{3}|\xf4[\x80-\x8f][\x80-\xbf]{2})+}
    set text ""
    while {$bytes ne ""} {
        if {[regexp $utf8 $bytes run]} {
            append text [encoding convertfrom utf-8 $run]
            set bytes [string range $bytes [string length $run] end]
        } else {
            append text [format {\x%02x} [scan [string index $bytes 0] %c]]
            set bytes [string range $bytes 1 end]
        }
    }
    return $text
}

# Returns a name as the window shows it: decoded, and its control characters written as
# midilist writes them in texts (\n, \r, \0, \xNN), so that a newline in a name keeps to one
# line.
proc midiview::displayed {name} {
    variable controls
    if {![info exists controls]} {
        set controls {}
        for {set c 0} {$c < 32} {incr c} {
            lappend controls [format %c $c] [format {\x%02x} $c]
        }
        lappend controls \x7f {\x7f}
        lset controls 1 {\0}
        lset controls 21 {\n}
        lset controls 27 {\r}
    }
    return [string map $controls [decoded $name]]
}

# --- Where a picture or the notes go ----------------------------------------------------------
#
# midilist, listmidi and midiview follow one rule of where an output goes, written once in the
# project's files/ (output_rule.h): midiview follows it through the small program
# midiview-output, installed beside it, which looks at the output (refused: a folder, the file
# shown, any MIDI file, a read-only file, one that the user may not write, a link planted in a
# sticky folder) and puts the bytes in place: a regular file replaced by a temporary file made
# exclusively beside it, which keeps the mode, owner, extended attributes and ACL of the old
# one and takes its name only when complete; a device, a FIFO and a descriptor (/dev/stdout, a
# link to it, /dev/fd/N) written in place, at its end when it was opened to append. The
# picture or the notes are made whole first, in a spool without a name, which the helper reads
# as its standard input: a run cut short before it has nothing to put in place.

# Returns the helper to run: beside the script (installed), or the build tree's
# files/midiview-output; "" for none. A symbolic link to the script is followed first.
proc midiview::find_output_helper {script} {
    set path [file normalize $script]
    for {set hops 0} {$hops < 16 && [file type $path] eq "link"} {incr hops} {
        set path [file normalize [file join [file dirname $path] [file readlink $path]]]
    }
    set dir [file dirname $path]
    foreach candidate [list [file join $dir midiview-output] [file join $dir .. files midiview-output]] {
        if {[file isfile $candidate] && [file executable $candidate]} {
            return [file normalize $candidate]
        }
    }
    return ""
}

# Runs the helper with arguments (as bytes), standard output the program's own and standard
# input from a channel ("" for none). Returns nothing, or an error: the helper's report, or
# one with the error code {MIDIVIEW PIPE} when the reader of a pipe has gone (SIGPIPE ended
# the helper).
proc midiview::run_output_helper {arguments input} {
    variable S
    if {$S(helper) eq ""} {
        error "cannot find midiview-output beside [file dirname [file normalize [info script]]]"
    }
    set command [list exec -- $S(helper) {*}$arguments >@ stdout]
    lappend command {*}[expr {$input eq "" ? {< /dev/null} : [list <@ $input]}]
    if {[catch $command message options]} {
        set code [dict get $options -errorcode]
        if {[lindex $code 0] eq "CHILDKILLED" && [lindex $code 2] eq "SIGPIPE"} {
            return -code error -errorcode {MIDIVIEW PIPE} "broken pipe"
        }
        error $message
    }
}

# Looks at where a picture is to go, before anything is drawn; returns the plan (the name and
# the file shown) or an error that says why it cannot be written.
proc midiview::plan_output {name input} {
    run_output_helper [list --check --shown=[displayed $name] --input=$input --output=$name] ""
    return [dict create name $name input $input]
}

# Looks at standard output for the notes of the file shown, before anything is drawn.
proc midiview::plan_notes {input} {
    run_output_helper [list --check "--shown=the notes" --input=$input] ""
}

# Makes the whole output by writer, a command given a binary channel, in a spool without a name
# (Tcl unlinks a temporary file made without one at once); returns the spool, at its start.
proc midiview::spooled {shown writer} {
    if {[catch {file tempfile} spool]} {
        error "cannot write $shown: [write_reason $spool]"
    }
    fconfigure $spool -translation binary
    if {[catch {{*}$writer $spool; flush $spool; seek $spool 0} message]} {
        catch {close $spool}
        error "cannot write $shown: [write_reason $message]"
    }
    return $spool
}

# Writes a picture as planned (plan_output) through writer, a command given a binary channel.
proc midiview::write_output {plan name writer} {
    set spool [spooled [displayed $name] $writer]
    try {
        run_output_helper [list --shown=[displayed $name] --input=[dict get $plan input] --output=$name] $spool
    } finally {
        close $spool
    }
}

# A reflected transform of standard output that sends what is written into a spool instead.
proc midiview::divert {spool command handle args} {
    switch -- $command {
        initialize {
            return {initialize finalize write}
        }
        write {
            puts -nonewline $spool [lindex $args 0]
            return ""
        }
    }
    return ""
}

# Writes the notes (write_notes, which writes to standard output) onto standard output by the
# helper, once they are whole.
proc midiview::write_notes_out {input} {
    set spool [spooled "the notes" {apply {{spool} {
        chan push stdout [list midiview::divert $spool]
        try {
            midiview::write_notes
        } finally {
            chan pop stdout
        }
    }}}]
    try {
        run_output_helper [list "--shown=the notes" --input=$input] $spool
    } finally {
        close $spool
    }
}

# Returns what an error of writing a channel says without the channel's name: Tcl's message
# names the channel ("error writing "file7": no space left on device"), which the user never
# saw.
proc midiview::write_reason {message} {
    regexp {^error (?:writing|flushing|closing) "[^"]*": (.*)$} $message -> message
    return $message
}
