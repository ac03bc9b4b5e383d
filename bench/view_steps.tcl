# view_steps.tcl: how quickly midiview's window answers once a large file is drawn. Loads the
# file into the viewer's own procedures (sourced, not run), draws it fitted to a window of
# 1200x800, then times each step, the redraw included (zooming in and out in time and in
# keys, scrolling a little and a page, fitting the whole file), in rounds; prints one line a
# step: its name and the median wall milliseconds. Wall time, in the process: the step's
# work is the viewer's and the X server's together, as a user waits for it.
# usage: tclsh view_steps.tcl MIDIVIEW FILE [ROUNDS]     (with DISPLAY set)
lassign $argv midiview file rounds
if {$rounds eq ""} {
    set rounds 5
}
set argv {}
source $midiview
package require Tk
set midiview::S(midilist) [midiview::find_midilist $midiview]
midiview::build_window 1200 800
update
midiview::open_file $file
update
set steps {
    "zoom in, time" {midiview::zoom 1.5 1}
    "zoom out, time" {midiview::zoom [expr {1 / 1.5}] 1}
    "zoom in, keys" {midiview::zoom 1 1.25}
    "zoom out, keys" {midiview::zoom 1 0.8}
    "scroll right, 3 units" {midiview::xview scroll 3 units}
    "scroll left, 3 units" {midiview::xview scroll -3 units}
    "scroll down, 3 units" {midiview::yview scroll 3 units}
    "scroll up, 3 units" {midiview::yview scroll -3 units}
    "fit the whole file" {midiview::fit}
}
# Zoomed in twice first, so that scrolling moves the view.
midiview::zoom 1.5 1.25
update
for {set round 0} {$round < $rounds} {incr round} {
    foreach {name step} $steps {
        set start [clock microseconds]
        eval $step
        update
        lappend took($name) [expr {([clock microseconds] - $start) / 1000.0}]
        if {$name eq "fit the whole file"} {
            midiview::zoom 1.5 1.25
            update
        }
    }
}
foreach {name step} $steps {
    set sorted [lsort -real $took($name)]
    puts [format "%s\t%.1f" $name [lindex $sorted [expr {[llength $sorted] / 2}]]]
}
exit
