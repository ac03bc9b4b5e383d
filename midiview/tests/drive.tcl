# drive.tcl: opens a file in midiview's window, as a user would, and takes steps in it: keys
# typed, menu entries chosen, clicks in the track list, the pointer moved onto a note or a
# cell; between them it writes what the window shows (the notes as -n writes them, the
# status line, the tip) and pictures of it. The program is sourced, not run, and its window
# is real: events go through Tk's bindings to the program's own commands.
# usage: tclsh drive.tcl MIDIVIEW FILE WIDTHxHEIGHT STEP...
#   key SEQUENCE         a key typed in the roll (f, plus, Control-minus, ...)
#   menu MENU LABEL      the entry of a menu (File, View, Tracks) whose label begins so
#   select TRACK         selects a track in the list
#   select-item ITEM     selects a row of the list: t3 a track, c10 a channel
#   click TRACK COLUMN   clicks a track's cell (#1 is the shown column)
#   hover-note INDEX     the pointer onto note INDEX (in the order of -n)
#   hover-hit INDEX      the pointer onto the drum lane's hit of note INDEX
#   hover-cell TRACK COLUMN   the pointer onto a cell of the track list, and waits for the tip
#   hover-ruler ROW      the pointer onto the first line of the ruler's row (1 or 2)
#   dump                 what the window shows, as -n writes it, between "begin dump" and "end dump"
#   status | tip | accelerators | columns | text WIDGET   what a part of it shows, a line a thing
#   picture FILE         a picture of the window, as Export PNG writes it
lassign $argv midiview file size
set steps [lrange $argv 3 end]
set argv {}
source $midiview
package require Tk
encoding system iso8859-1
set midiview::S(midilist) [midiview::find_midilist $midiview]
set midiview::S(helper) [midiview::find_output_helper $midiview]
lassign [split $size x] width height
midiview::build_window $width $height
update
midiview::open_file $file
update
focus -force $midiview::W(roll)
update

namespace eval drive {
    variable time 0
}

proc drive::settle {} {
    update
    after 50
    update
}

proc drive::cell_centre {track column} {
    lassign [$::midiview::W(tree) bbox t$track $column] x y w h
    return [list [expr {$x + $w / 2}] [expr {$y + $h / 2}]]
}

proc drive::menu_index {menu label} {
    set m .menu.[string tolower $menu]
    for {set i 0} {$i <= [$m index end]} {incr i} {
        if {[$m type $i] ni {separator tearoff} && [string match "$label*" [$m entrycget $i -label]]} {
            return [list $m $i]
        }
    }
    error "no entry $label in $menu"
}

set i 0
while {$i < [llength $steps]} {
    set step [lindex $steps $i]
    incr i
    switch -- $step {
        key {
            event generate $midiview::W(roll) <[lindex $steps $i]>
            incr i
            drive::settle
        }
        menu {
            lassign [drive::menu_index [lindex $steps $i] [lindex $steps $i+1]] m index
            $m invoke $index
            incr i 2
            drive::settle
        }
        select-item {
            $midiview::W(tree) selection set [lindex $steps $i]
            incr i
            drive::settle
        }
        select {
            $midiview::W(tree) selection set t[lindex $steps $i]
            incr i
            drive::settle
        }
        click {
            lassign [drive::cell_centre [lindex $steps $i] [lindex $steps $i+1]] x y
            # Clicks far apart in time: two in a row are not a double click.
            incr drive::time 10000
            event generate $midiview::W(tree) <ButtonPress-1> -x $x -y $y -time $drive::time
            event generate $midiview::W(tree) <ButtonRelease-1> -x $x -y $y -time $drive::time
            incr i 2
            drive::settle
        }
        hover-note {
            set c $midiview::W(roll)
            lassign [$c coords [midiview::note_item [lindex $steps $i]]] x1 y1 x2 y2
            set x [expr {int(($x1 + $x2) / 2 - [$c canvasx 0])}]
            set y [expr {int(($y1 + $y2) / 2 - [$c canvasy 0])}]
            event generate $c <Motion> -x $x -y $y -warp 1
            incr i
            drive::settle
        }
        hover-hit {
            # The pointer onto the drum lane's hit of note INDEX.
            set d $midiview::W(drums)
            set wanted [lindex $steps $i]
            foreach name [array names midiview::S hit,*] {
                if {$midiview::S($name) == $wanted} {
                    lassign [$d coords [string range $name 4 end]] x1 y1 x2 y2
                }
            }
            event generate $d <Motion> -x [expr {int($x1 - [$d canvasx 0])}] -y [expr {int(($y1 + $y2) / 2)}] -warp 1
            incr i
            drive::settle
        }
        hover-cell {
            lassign [drive::cell_centre [lindex $steps $i] [lindex $steps $i+1]] x y
            event generate $midiview::W(tree) <Motion> -x $x -y $y -warp 1
            incr i 2
            drive::settle
        }
        hover-ruler {
            set r $midiview::W(ruler)
            set id [lindex [$r find withtag mark[lindex $steps $i]] 0]
            lassign [$r coords $id] x1 y1 x2 y2
            event generate $r <Motion> -x [expr {int($x1 - [$r canvasx 0])}] \
                -y [expr {int(($y1 + $y2) / 2)}] -warp 1
            incr i
            drive::settle
        }
        dump {
            puts "begin dump"
            midiview::write_notes
            puts "end dump"
        }
        text {
            puts "text \"[[lindex $steps $i] cget -text]\""
            incr i
        }
        status {
            puts "status \"[$midiview::W(status) cget -text]\""
        }
        tip {
            set tip $midiview::W(tip)
            set shown [expr {[winfo exists $tip] && [winfo ismapped $tip]}]
            puts "tip $shown \"[expr {$shown ? [$tip.text cget -text] : ""}]\""
        }
        accelerators {
            # Each menu entry's accelerator, and whether the window has a binding for it.
            foreach m [winfo children .menu] {
                for {set e 0} {$e <= [$m index end]} {incr e} {
                    if {[$m type $e] in {separator tearoff}} {
                        continue
                    }
                    set accelerator [$m entrycget $e -accelerator]
                    if {$accelerator eq ""} {
                        continue
                    }
                    set sequence [lindex [dict get $midiview::keys $accelerator] 0]
                    puts "accelerator [list [$m entrycget $e -label] $accelerator $sequence [expr {[bind . $sequence] ne ""}]]"
                }
            }
        }
        columns {
            # Each column's width, and the width of the widest text in it, as Tk measures it.
            set tree $midiview::W(tree)
            set font [ttk::style lookup Treeview -font]
            foreach column {name channels instrument notes strays} {
                set widest 0
                foreach item [$tree children {}] {
                    set widest [expr {max($widest, [font measure $font [$tree set $item $column]])}]
                }
                puts "column $column [$tree column $column -width] $widest"
            }
        }
        picture {
            set name [lindex $steps $i]
            midiview::write_picture $name [midiview::plan_output $name ""]
            incr i
        }
        default {
            error "no such step: $step"
        }
    }
}
flush stdout
exit
