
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

# Returns the mode that a new file gets: 0666 less the process's umask (from /proc; 022 where
# it cannot be read, as Tcl has no command for it).
proc midiview::new_file_mode {} {
    set mask 0o022
    if {![catch {open /proc/self/status r} channel]} {
        regexp -line {^Umask:\s*([0-7]+)} [read $channel] -> digits
        close $channel
        if {[info exists digits]} {
            set mask 0o$digits
        }
    }
    return [expr {0o666 & ~$mask}]
}

# Returns the file that a name stands for: symbolic links followed (at most 40, as the system
# does), a relative one from its link's folder. A name that leads nowhere is where a new file
# goes, so a dangling link is written through.
proc midiview::follow_links {name} {
    set path $name
    for {set hops 0} {$hops < 40} {incr hops} {
        if {[catch {file lstat [tcl_path $path] status}] || $status(type) ne "link"} {
            return $path
        }
        set target [file readlink [tcl_path $path]]
        if {[string index $target 0] ne "/"} {
            set target [folder_of $path]/$target
        }
        set path $target
    }
    error "cannot write [displayed $name]: too many levels of symbolic links"
}

# The names that stand for the program's own standard output and error: they are written as
# the descriptor stands (a file opened to append gets the picture at its end, a pipe works),
# not opened again by name.
namespace eval midiview {
    variable descriptorNames {
        /dev/stdout stdout /dev/fd/1 stdout /proc/self/fd/1 stdout
        /dev/stderr stderr /dev/fd/2 stderr /proc/self/fd/2 stderr
    }
}

# Returns whether a channel's descriptor is open for writing: not where the start found
# standard output closed and opened it read-only (see the top of the program).
proc midiview::descriptor_writable {channel} {
    set fd [dict get {stdout 1 stderr 2} $channel]
    if {[catch {open /proc/self/fdinfo/$fd r} info]} {
        return 1
    }
    set text [read $info]
    close $info
    return [expr {![regexp -line {^flags:\s*([0-7]+)} $text -> flags] || (("0o$flags" & 3) != 0)}]
}

# Returns whether a file begins as a MIDI file does (MThd, or an RMID file's RIFF wrapper): a
# picture never takes the place of one.
proc midiview::is_midi_file {path} {
    if {[catch {open [tcl_path $path] rb} channel]} {
        return 0
    }
    set head [read $channel 12]
    close $channel
    return [expr {[string range $head 0 3] eq "MThd"
                  || ([string range $head 0 3] eq "RIFF" && [string range $head 8 11] eq "RMID")}]
}

# Looks at where a picture is to go, before anything is drawn; returns how it will be written,
# a dict: way (channel, in_place, new or replace), target (the file, links followed), and for
# a replaced file its mode, owner and group; or an error that says why it cannot be written.
# A regular file is replaced by a new one made beside it; a read-only one (no write
# permission for anyone, even where root could write it) and one that the user may not write
# are refused, and so is the MIDI file shown, or any MIDI file. Devices and FIFOs are written
# in place.
proc midiview::plan_output {name input} {
    variable descriptorNames
    set shown [displayed $name]
    if {$name eq ""} {
        error "cannot write an empty name"
    }
    if {[dict exists $descriptorNames $name]} {
        set channel [dict get $descriptorNames $name]
        if {![descriptor_writable $channel]} {
            error "cannot write $shown: the descriptor is closed"
        }
        return [dict create way channel channel $channel target $name]
    }
    set target [follow_links $name]
    set folder [folder_of $target]
    if {[catch {file stat [tcl_path $target] status}]} {
        if {![file isdirectory [tcl_path $folder]]} {
            error "cannot write $shown: no such folder"
        }
        if {![file writable [tcl_path $folder]]} {
            error "cannot write $shown: permission denied"
        }
        return [dict create way new target $target]
    }
    if {$status(type) eq "directory"} {
        error "cannot write $shown: it is a folder"
    }
    if {$status(type) ne "file"} {
        return [dict create way in_place target $target]
    }
    if {($status(mode) & 0o222) == 0} {
        error [format "cannot write %s: it is read-only (mode %04o)" $shown [expr {$status(mode) & 0o7777}]]
    }
    if {![file writable [tcl_path $target]]} {
        error "cannot write $shown: permission denied"
    }
    if {$input ne "" && ![catch {file stat [tcl_path $input] source}]
        && $source(dev) == $status(dev) && $source(ino) == $status(ino)} {
        error "cannot write $shown: it is the file shown"
    }
    if {[is_midi_file $target]} {
        error "cannot write $shown: it is a MIDI file"
    }
    if {![file writable [tcl_path $folder]]} {
        error "cannot make a temporary file beside $shown: permission denied"
    }
    return [dict create way replace target $target mode [expr {$status(mode) & 0o7777}] \
                uid $status(uid) gid $status(gid)]
}

# Returns what an error of writing a channel says without the channel's name: Tcl's message
# names the channel ("error writing "file7": no space left on device"), which the user never
# saw.
proc midiview::write_reason {message} {
    regexp {^error (?:writing|flushing|closing) "[^"]*": (.*)$} $message -> message
    return $message
}

# Writes a picture as planned (plan_output) through writer, a command given a binary channel.
# A new or replaced file is written to a temporary file made in the target's folder under a
# name no one can guess, created exclusively (so nothing planted there is ever followed),
# given its mode (and a replaced file's owner and group, as far as the user may give them:
# the owner first, since a change of owner clears the set-user-ID bit that the mode then puts
# back), and renamed over the target once complete: a failure never leaves half a picture.
proc midiview::write_output {plan name writer} {
    set shown [displayed $name]
    set target [dict get $plan target]
    switch -- [dict get $plan way] {
        channel {
            set channel [dict get $plan channel]
            fconfigure $channel -translation binary
            if {[catch {{*}$writer $channel; flush $channel} message]} {
                error "cannot write $shown: [write_reason $message]"
            }
            return
        }
        in_place {
            # A FIFO waits here for its reader.
            if {[catch {open [tcl_path $target] {WRONLY NOCTTY}} channel]} {
                error "cannot write $shown: $channel"
            }
            if {[catch {fconfigure $channel -translation binary; {*}$writer $channel; close $channel} message]} {
                catch {close $channel}
                error "cannot write $shown: [write_reason $message]"
            }
            return
        }
    }
    # The picture is first written to a spool that has no name (Tcl unlinks a temporary file
    # made without one at once), so that the file beside the target exists only while the
    # picture is copied into it: a signal that ends the program meanwhile (Tcl cannot catch
    # one) leaves nothing but in that moment. Where no spool can be made, the picture goes
    # straight into the file beside the target.
    set spool ""
    if {![catch {file tempfile} spool]} {
        fconfigure $spool -translation binary
        if {[catch {{*}$writer $spool; flush $spool; seek $spool 0} message]} {
            catch {close $spool}
            error "cannot write $shown: [write_reason $message]"
        }
    } else {
        set spool ""
    }
    set folder [folder_of $target]
    if {[catch {file tempfile temporary [tcl_path $folder]/.midiview.tmp} channel]} {
        if {$spool ne ""} {
            close $spool
        }
        error "cannot make a temporary file beside $shown: $channel"
    }
    try {
        fconfigure $channel -translation binary
        if {$spool ne ""} {
            fcopy $spool $channel
            close $spool
            set spool ""
        } else {
            {*}$writer $channel
        }
        close $channel
        if {[dict get $plan way] eq "replace"} {
            if {[catch {file attributes $temporary -owner [dict get $plan uid] -group [dict get $plan gid]}]} {
                catch {file attributes $temporary -group [dict get $plan gid]}
            }
            file attributes $temporary -permissions [format 0o%o [dict get $plan mode]]
        } else {
            file attributes $temporary -permissions [format 0o%o [new_file_mode]]
        }
        file rename -force -- $temporary [tcl_path $target]
    } on error {message} {
        catch {close $channel}
        if {$spool ne ""} {
            catch {close $spool}
        }
        file delete -- $temporary
        error "cannot write $shown: [write_reason $message]"
    }
}
