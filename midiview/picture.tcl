
# --- Pictures: PNG of the window, in tiles of the screen's size, and PostScript of the roll --
#
# A PNG picture is read from the screen (Img's window format: X can only give back what it
# shows). A picture larger than the screen is read in tiles: the window is at most the
# screen's size, the frame .ui that holds everything is placed in it at the picture's size,
# and moved under it so that each tile in turn is in view, drawn and read; the tiles' rows
# go straight into the picture's compressed data, a band of tiles at a time, so that the
# memory is a band's, not the whole picture's (a 16384 x 16384 picture would take a
# gigabyte as one Tk image, and pasting tiles into one grows with its size at every paste).

# Writes a PNG chunk: its length, type, data and CRC.
proc midiview::png_chunk {channel type data} {
    puts -nonewline $channel [binary format I [string length $data]]$type$data
    puts -nonewline $channel [binary format I [zlib crc32 $type$data]]
}

# Returns a tile read from the screen: the window . as shown, with its frame .ui placed at x,
# y under it; as {offset width data}, the PPM data of its pixels (8-bit RGB, row after row)
# from offset on.
proc midiview::read_tile {x y} {
    variable W
    if {[winfo manager $W(ui)] eq "place"} {
        place $W(ui) -x [expr {-$x}] -y [expr {-$y}]
    }
    update
    set photo [image create photo -format window -data .]
    try {
        set data [$photo data -format ppm]
    } finally {
        image delete $photo
    }
    if {![regexp {^P6\s+([0-9]+)\s+([0-9]+)\s+255\s} [string range $data 0 63] head width]} {
        error "the window was read back in a form not known"
    }
    return [list [string length $head] $width $data]
}

# Writes the window's content, .ui, as it is drawn, as a PNG picture of 8-bit RGB into a
# binary channel: in bands of tiles of the size of the window ., the last tile of each row and
# column moved back to end at the picture's edge.
proc midiview::write_png {channel} {
    variable W
    if {[catch {package require img::window}]} {
        error "writing PNG needs Tk's Img package (Debian's libtk-img)"
    }
    update
    set width [winfo width $W(ui)]
    set height [winfo height $W(ui)]
    set tileWidth [expr {min($width, [winfo width .])}]
    set tileHeight [expr {min($height, [winfo height .])}]
    puts -nonewline $channel "\x89PNG\r\n\x1a\n"
    png_chunk $channel IHDR [binary format IIccccc $width $height 8 2 0 0 0]
    set z [zlib stream compress -level 6]
    try {
        for {set top 0} {$top < $height} {incr top $tileHeight} {
            set y [expr {min($top, $height - $tileHeight)}]
            set rows [expr {min($tileHeight, $height - $top)}]
            set tiles {}
            for {set left 0} {$left < $width} {incr left $tileWidth} {
                set x [expr {min($left, $width - $tileWidth)}]
                lassign [read_tile $x $y] offset stride data
                # From the tile: the columns from left on, from its row top - y on.
                lappend tiles [list [expr {$offset + ($left - $x) * 3 + ($top - $y) * $stride * 3}] \
                                   [expr {min($tileWidth, $width - $left) * 3}] [expr {$stride * 3}] $data]
            }
            for {set row 0} {$row < $rows} {incr row} {
                $z put \x00
                foreach tile $tiles {
                    lassign $tile start length step data
                    set from [expr {$start + $row * $step}]
                    $z put [string range $data $from [expr {$from + $length - 1}]]
                }
            }
            unset tiles data
            set compressed [$z get]
            if {$compressed ne ""} {
                png_chunk $channel IDAT $compressed
            }
        }
        $z put -finalize ""
        png_chunk $channel IDAT [$z get]
    } finally {
        $z close
        if {[winfo manager $W(ui)] eq "place"} {
            place $W(ui) -x 0 -y 0
        }
    }
    png_chunk $channel IEND ""
}

# Writes the roll as it is shown, as PostScript (by the canvas), into a channel.
proc midiview::write_ps {channel} {
    variable W
    set c $W(roll)
    update
    $c postscript -channel $channel -colormode color -x [$c canvasx 0] -y [$c canvasy 0] \
        -width [winfo width $c] -height [winfo height $c]
}

# Writes a picture to a name as planned (plan_output), PostScript for a name ending in .ps
# or .eps, PNG otherwise.
proc midiview::write_picture {name plan} {
    if {[regexp -nocase {\.e?ps$} $name]} {
        write_output $plan $name midiview::write_ps
    } else {
        write_output $plan $name midiview::write_png
    }
}

# File, Export: a picture of what is shown. The dialog lists names decoded from UTF-8, and
# its answer is taken back to bytes.
proc midiview::export_dialog {kind} {
    variable S
    if {$kind eq "png"} {
        set types {{{PNG pictures} {.png}}}
    } else {
        set types {{{PostScript} {.ps .eps}}}
    }
    set name [names_dialog tk_getSaveFile -title "Export $kind" -defaultextension .$kind -filetypes $types]
    if {$name eq ""} {
        return
    }
    if {[catch {write_picture $name [plan_output $name $S(file)]} problem]} {
        set_status "Cannot write [displayed [tail_of $name]]: $problem"
    } else {
        set_status "Wrote [displayed $name]"
    }
}

# Runs a file dialog of Tk's with the system encoding of names as UTF-8, so that it lists
# them as they are meant to be read; returns the name chosen, as bytes ("" for none).
proc midiview::names_dialog {args} {
    encoding system utf-8
    try {
        set name [{*}$args]
    } finally {
        encoding system iso8859-1
    }
    return [encoding convertto utf-8 $name]
}
