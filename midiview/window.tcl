
# --- The window: its parts, menus and keys, opening files ----------------------------------

# Calls a command; an error in it is shown in the status line (in the window) or, headless,
# on the standard error stream with status 1, never as a dialog or a stack trace.
proc midiview::guard {args} {
    if {[catch {{*}$args} problem]} {
        fail $problem
    }
}

proc midiview::fail {problem} {
    variable S
    variable W
    if {$S(headless) || ![winfo exists $W(status)]} {
        puts stderr "midiview: $problem"
        quit 1
    }
    set_status "midiview: $problem"
}

# Returns text cut to at most n characters, with an ellipsis when cut.
proc midiview::cut {text n} {
    if {[string length $text] > $n} {
        return "[string range $text 0 $n-2]\u2026"
    }
    return $text
}

# Forgets the file shown: notes, tracks, stamps, the report and every item drawn.
proc midiview::clear {} {
    variable S
    variable W
    stamps_stop
    incr S(generation)
    array unset S t,*
    unset -nocomplain S(groups) S(layout)
    array set S {
        notes {} tracks 0 solo 0 sigs {} tempos {} texts {} report "" selected -1
        tmin 0 tmax 0 kmin 60 kmax 60 keytop 127 stopLine 0 stopTrack 0 stopTick 0
        format 0 division 96 smpte 0 ntracks 0 lines 0 gridIds {} laneIds {} selectionId ""
        slots 0 drumNotes {} drumKeys {} pedals {} pedalTracks {} chanSolo 0
    }
    array unset S hit,*
    for {set channel 1} {$channel <= 16} {incr channel} {
        array set S [list c,$channel,shown 1 c,$channel,state 1 c,$channel,notes 0]
    }
    foreach c [list $W(roll) $W(ruler) $W(keys) $W(lane) $W(drums) $W(pedal) $W(drumCorner)] {
        $c delete all
    }
    $W(tree) delete [$W(tree) children {}]
    hide_tip
}

# Lists and draws a file, fitted to the window. Returns 1 when midilist read it whole.
proc midiview::open_file {file} {
    variable S
    set name [displayed [tail_of $file]]
    set_status "Reading $name \u2026"
    wm title . "midiview \u2014 $name"
    update idletasks
    # The notes are made in units of ticks and keys (above the roll's top, out of view, for
    # the window's redraws on the way) and placed once the fit is known.
    set whole [load $file]
    # The damage bar, the lanes, the keys' width and the track list or the figure's title and
    # legend first: the fit takes the roll's size.
    show_damage
    make_pedal_bars
    make_drum_hits
    size_keys
    draw_drum_names
    set from $S(tmin)
    if {$S(figure)} {
        lay_out_figure
        lassign [figure_scale] S(xs) S(kh) top from
    } else {
        fill_tracks
        size_track_list
        lassign [fit_scale] S(xs) S(kh) top
    }
    place_notes
    set_region
    order_stems
    scroll_to [expr {$from * $S(xs) - 4}] [key_y $top]
    apply_visibility
    set_status [summary_text]
    if {!$S(headless) && $S(lines) > 0} {
        after idle [list midiview::guard midiview::stamps_background $S(generation)]
    }
    return $whole
}

proc midiview::open_dialog {} {
    set file [names_dialog tk_getOpenFile -title "Open a MIDI file" \
                  -filetypes {{{MIDI files} {.mid .midi .kar .rmi .smf}} {{All files} *}}]
    if {$file ne ""} {
        open_file $file
    }
}

proc midiview::reload {} {
    variable S
    if {$S(file) ne ""} {
        open_file $S(file)
    }
}

# View: the velocity lane shown or not, and the naming of the keys.
proc midiview::show_lane {} {
    variable S
    variable W
    if {$S(lane)} {
        grid $W(laneCorner) $W(lane)
    } else {
        grid remove $W(laneCorner) $W(lane)
    }
    schedule_redraw
}
proc midiview::toggle_lane {} {
    variable S
    set S(lane) [expr {!$S(lane)}]
    show_lane
}
proc midiview::toggle_octave {} {
    variable S
    set S(octave) [expr {$S(octave) eq "C4" ? "c5" : "C4"}]
    schedule_redraw
}

# The menus, {menu label accelerator command} in order ("-" a separator; a label that begins
# with ? is a check button of the variable after it, one with % a check button of the variable
# after it between track and channel, one that begins with ! a radio button of
# S(octave) with the value after it). Each accelerator is shown as the key is typed, and the
# key is bound to the same command (tested).
namespace eval midiview {
    variable menus {
        File Open\u2026 Ctrl+O {midiview::open_dialog}
        File Reload Ctrl+R {midiview::reload}
        File - - -
        File "Export PNG\u2026" Ctrl+E {midiview::export_dialog png}
        File "Export PostScript\u2026" Ctrl+P {midiview::export_dialog ps}
        File - - -
        File Quit Ctrl+Q {midiview::quit 0}
        View "Zoom in time" + {midiview::zoom 1.5 1}
        View "Zoom out time" - {midiview::zoom 0.666667 1}
        View "Zoom in keys" Ctrl++ {midiview::zoom 1 1.25}
        View "Zoom out keys" Ctrl+- {midiview::zoom 1 0.8}
        View "Fit the whole file" f {midiview::fit}
        View - - -
        View "?lane Velocity lane" v {midiview::show_lane}
        View "%colourBy Colour by channel (Hide and Solo on channels too)" c {midiview::set_colouring}
        View - - -
        View "!C4 Keys named with middle C as C4" o {midiview::schedule_redraw}
        View "!c5 Keys named as midilist lists them, middle C as c5" o {midiview::schedule_redraw}
        Tracks "Show the selected tracks" "" {midiview::show_tracks 1}
        Tracks "Hide the selected tracks" "" {midiview::show_tracks 0}
        Tracks "Solo: show the selected track alone, hiding the others (again: all)" s {midiview::solo_track}
        Tracks "Show every track" "" {midiview::show_all}
    }
    # The keys of the accelerators: the key sequence each stands for, and what it does when
    # typed (the radio buttons' key switches between the two).
    variable keys {
        Ctrl+O {<Control-o> midiview::open_dialog} Ctrl+R {<Control-r> midiview::reload}
        Ctrl+E {<Control-e> {midiview::export_dialog png}} Ctrl+P {<Control-p> {midiview::export_dialog ps}}
        Ctrl+Q {<Control-q> {midiview::quit 0}}
        + {<KeyPress-plus> {midiview::zoom 1.5 1}} - {<KeyPress-minus> {midiview::zoom 0.666667 1}}
        Ctrl++ {<Control-plus> {midiview::zoom 1 1.25}} Ctrl+- {<Control-minus> {midiview::zoom 1 0.8}}
        f {<KeyPress-f> midiview::fit} v {<KeyPress-v> midiview::toggle_lane}
        c {<KeyPress-c> midiview::toggle_colouring}
        o {<KeyPress-o> midiview::toggle_octave} s {<KeyPress-s> midiview::solo_track}
    }
}

proc midiview::build_menus {} {
    variable menus
    menu .menu
    foreach {name label accelerator command} $menus {
        set m .menu.[string tolower $name]
        if {![winfo exists $m]} {
            menu $m
            .menu add cascade -label $name -underline 0 -menu $m
        }
        if {$label eq "-"} {
            $m add separator
            continue
        }
        set guarded [list midiview::guard {*}$command]
        switch -- [string index $label 0] {
            ? {
                regexp {^\?(\S+) (.*)$} $label -> variable text
                $m add checkbutton -label $text -accelerator $accelerator \
                    -variable midiview::S($variable) -command $guarded
            }
            % {
                regexp {^%(\S+) (.*)$} $label -> variable text
                $m add checkbutton -label $text -accelerator $accelerator \
                    -variable midiview::S($variable) -onvalue channel -offvalue track -command $guarded
            }
            ! {
                regexp {^!(\S+) (.*)$} $label -> value text
                $m add radiobutton -label $text -accelerator $accelerator \
                    -variable midiview::S(octave) -value $value -command $guarded
            }
            default {
                $m add command -label $label -accelerator $accelerator -command $guarded
            }
        }
    }
}

# Builds the window: the menus, the track list on the left, the ruler, keys, roll and
# velocity lane on the right, the damage bar above them and the status line below. In the
# window, .ui fills it; for a picture (headless), the window is at most the screen's size
# and .ui is placed in it at the picture's size, width x height (see picture.tcl).
proc midiview::build_window {width height} {
    variable S
    variable W
    variable colours
    variable rulerRow
    variable laneHeight
    variable keys
    set S(width) $width
    set S(height) $height
    wm title . midiview
    wm protocol . WM_DELETE_WINDOW {midiview::quit 0}
    font create MidiviewSmall -family {DejaVu Sans} -size 8
    font create MidiviewLegend -family {DejaVu Sans} -size 9
    font create MidiviewTitle -family {DejaVu Sans} -size 10 -weight bold
    option add *tearOff 0
    build_menus
    frame $W(ui)
    if {$S(headless)} {
        # No menu bar: the picture is the window's content, and the window must fit the screen.
        wm geometry . [expr {min($width, [winfo screenwidth .])}]x[expr {min($height, [winfo screenheight .])}]+0+0
        place $W(ui) -x 0 -y 0 -width $width -height $height
    } else {
        wm geometry . ${width}x${height}+0+0
        . configure -menu .menu
        pack $W(ui) -fill both -expand 1
    }

    label $W(damage) -bg [dict get $colours damage] -fg #ffffff -anchor w -justify left \
        -padx 8 -pady 4 -font TkDefaultFont -wraplength [expr {$width - 20}]
    # A picture's parts are as large as it is, and a ttk widget draws the whole of itself into a
    # pixmap of its size at every redraw (a gigabyte at 16384 x 16384): for a picture, classic
    # frames, which draw only their background, and no pane to drag.
    if {$S(headless)} {
        frame $W(body)
    } else {
        ttk::panedwindow $W(body) -orient horizontal
    }
    label $W(status) -anchor w -padx 6 -pady 3 -relief sunken -bd 1 -font TkDefaultFont
    grid $W(damage) -row 0 -column 0 -sticky ew
    grid $W(body) -row 2 -column 0 -sticky nsew
    if {$S(figure)} {
        # The figure's own parts: a title line over the roll and a legend under it.
        label $W(title) -anchor w -padx 8 -pady 3 -font MidiviewTitle -bg #ffffff -fg #202124
        canvas $W(legend) -height 1 -bg #ffffff -highlightthickness 0 -bd 0
        grid $W(title) -row 1 -column 0 -sticky ew
        grid $W(legend) -row 3 -column 0 -sticky ew
    } else {
        grid $W(status) -row 3 -column 0 -sticky ew
    }
    grid rowconfigure $W(ui) 2 -weight 1
    grid columnconfigure $W(ui) 0 -weight 1
    grid remove $W(damage)

    # The track list.
    set tracks $W(body).tracks
    frame $tracks
    set tree $W(tree)
    ttk::treeview $tree -columns {shown name channels instrument notes strays} -height 8 \
        -selectmode extended -yscrollcommand [list $tracks.scroll set]
    ttk::scrollbar $tracks.scroll -orient vertical -command [list $tree yview]
    foreach {column title anchor} {
        #0 Track w shown "" center name Name w channels Ch w instrument Instrument w
        notes Notes e strays Stray e
    } {
        $tree heading $column -text $title -anchor $anchor
        $tree column $column -anchor $anchor -stretch [expr {$column in {name instrument}}]
    }
    fit_columns {}
    ttk::frame $tracks.buttons
    ttk::button $tracks.buttons.show -text Show -command {midiview::guard midiview::show_tracks 1}
    ttk::button $tracks.buttons.hide -text Hide -command {midiview::guard midiview::show_tracks 0}
    ttk::button $tracks.buttons.solo -text "Solo (hides the others)" -command {midiview::guard midiview::solo_track}
    ttk::button $tracks.buttons.all -text "All" -command {midiview::guard midiview::show_all}
    pack {*}[winfo children $tracks.buttons] -side left -padx 2 -pady 3
    grid $tree $tracks.scroll -sticky nsew
    grid $tracks.buttons - -sticky w
    grid rowconfigure $tracks 0 -weight 1
    grid columnconfigure $tracks 0 -weight 1
    bind $tree <ButtonRelease-1> {midiview::guard midiview::on_tree_click %x %y}
    bind $tree <Double-1> {midiview::guard midiview::solo_track}
    bind $tree <KeyPress-space> {midiview::guard midiview::toggle_selected}
    bind $tree <Motion> {midiview::guard midiview::on_tree_motion %x %y}
    bind $tree <Leave> {midiview::guard midiview::hide_tip}
    bind $tree <<TreeviewSelect>> {midiview::guard midiview::order_stems}

    # The roll with its ruler, keys, velocity lane and scroll bars.
    set view $W(view)
    frame $view
    canvas $W(ruler) -height [expr {3 * $rulerRow}] -bg #f8f9fa -highlightthickness 0 -bd 0
    canvas $W(keys) -width 58 -bg #ffffff -highlightthickness 0 -bd 0
    canvas $W(roll) -bg [dict get $colours bg] -highlightthickness 0 -bd 0 \
        -xscrollcommand midiview::on_xscroll -yscrollcommand midiview::on_yscroll \
        -takefocus 1
    canvas $W(lane) -height $laneHeight -bg #fbfbfc -highlightthickness 0 -bd 0
    ttk::scrollbar $W(hbar) -orient horizontal -command midiview::xview
    ttk::scrollbar $W(vbar) -orient vertical -command midiview::yview
    # The names of the ruler's rows, over the keys, and of the lane, beside it.
    canvas $view.corner -width 58 -height [expr {3 * $rulerRow}] -bg #f8f9fa \
        -highlightthickness 0 -bd 0
    foreach row {0 1 2} name {bars marks lyrics} {
        $view.corner create text 55 [expr {$row * $rulerRow + 1}] -anchor ne -text $name \
            -font MidiviewSmall -fill #80868b -tags right
    }
    canvas $W(laneCorner) -width 58 -height $laneHeight -bg #fbfbfc -highlightthickness 0 -bd 0
    $W(laneCorner) create text 55 2 -anchor ne -text velocity -font MidiviewSmall -fill #80868b -tags right
    # The drum lane and the pedal lane, shown when the file has drums or pedal events.
    foreach canvas [list $W(drums) $W(drumCorner)] {
        canvas $canvas -width 58 -height 1 -bg #ffffff -highlightthickness 0 -bd 0
    }
    foreach canvas [list $W(pedal) $W(pedalCorner)] {
        canvas $canvas -width 58 -height 1 -bg #fbfbfc -highlightthickness 0 -bd 0
    }
    grid $view.corner -row 0 -column 0 -sticky nsew
    grid $W(ruler) -row 0 -column 1 -sticky nsew
    grid $W(keys) -row 1 -column 0 -sticky nsew
    grid $W(roll) -row 1 -column 1 -sticky nsew
    grid $W(drumCorner) -row 2 -column 0 -sticky nsew
    grid $W(drums) -row 2 -column 1 -sticky nsew
    grid $W(laneCorner) -row 3 -column 0 -sticky nsew
    grid $W(lane) -row 3 -column 1 -sticky nsew
    grid $W(pedalCorner) -row 4 -column 0 -sticky nsew
    grid $W(pedal) -row 4 -column 1 -sticky nsew
    grid remove $W(drumCorner) $W(drums) $W(pedalCorner) $W(pedal)
    if {!$S(figure)} {
        grid $W(vbar) -row 1 -column 2 -sticky ns
        grid $W(hbar) -row 5 -column 1 -sticky ew
    }
    grid rowconfigure $view 1 -weight 1
    grid columnconfigure $view 1 -weight 1
    $W(drums) bind hit <Enter> {midiview::guard midiview::on_enter_hit}
    $W(drums) bind hit <Leave> {midiview::guard midiview::on_leave_hit}
    $W(drums) bind hit <Button-1> {midiview::guard midiview::on_click_hit}

    if {$S(figure)} {
        # The figure: the roll over the whole width, no track list (the legend tells the tracks).
        grid $view -sticky nsew
        grid rowconfigure $W(body) 0 -weight 1
        grid columnconfigure $W(body) 0 -weight 1
    } elseif {$S(headless)} {
        grid $tracks $view -sticky nsew
        grid rowconfigure $W(body) 0 -weight 1
        grid columnconfigure $W(body) 1 -weight 1
        grid propagate $tracks 0
    } else {
        $W(body) add $tracks -weight 0
        $W(body) add $view -weight 1
    }

    set c $W(roll)
    bind $c <Configure> {midiview::schedule_redraw}
    bind $c <Button-1> {focus %W}
    $W(ruler) bind label <Enter> {midiview::guard midiview::on_ruler_enter}
    $W(ruler) bind label <Leave> {midiview::guard midiview::on_leave_note}
    # The wheel: up and down, with Shift left and right, with Control zoom in time, with
    # Control and Shift zoom in keys. X11 gives the wheel as buttons 4 and 5.
    foreach {event fx fy units} {
        <Button-4> 1 1 -3 <Button-5> 1 1 3
        <Control-Button-4> 1.25 1 0 <Control-Button-5> 0.8 1 0
        <Control-Shift-Button-4> 1 1.25 0 <Control-Shift-Button-5> 1 0.8 0
        <Shift-Button-4> 1 1 -3 <Shift-Button-5> 1 1 3
    } {
        if {$units == 0} {
            bind $c $event [list midiview::guard midiview::zoom $fx $fy %x %y]
        } elseif {[string match <Shift-* $event]} {
            bind $c $event [list midiview::guard midiview::xview scroll $units units]
        } else {
            bind $c $event [list midiview::guard midiview::yview scroll $units units]
        }
    }
    bind $c <MouseWheel> {midiview::guard midiview::yview scroll [expr {%D > 0 ? -3 : 3}] units}
    bind $c <Control-MouseWheel> {midiview::guard midiview::zoom [expr {%D > 0 ? 1.25 : 0.8}] 1 %x %y}

    # The keys, on the main window (its widgets have it among their binding tags; the file
    # dialogs are windows of their own, where + or an arrow key is typed, not obeyed): those
    # of the menus, and more ways to the same.
    foreach {accelerator binding} $keys {
        lassign $binding sequence command
        bind . $sequence [list midiview::guard {*}$command]
    }
    foreach {sequence command} {
        <KeyPress-equal> {midiview::zoom 1.5 1} <KeyPress-KP_Add> {midiview::zoom 1.5 1}
        <KeyPress-KP_Subtract> {midiview::zoom 0.666667 1} <Control-equal> {midiview::zoom 1 1.25}
        <KeyPress-Home> midiview::fit
        <KeyPress-Left> {midiview::xview scroll -3 units} <KeyPress-Right> {midiview::xview scroll 3 units}
        <KeyPress-Up> {midiview::yview scroll -3 units} <KeyPress-Down> {midiview::yview scroll 3 units}
        <KeyPress-Prior> {midiview::xview scroll -1 pages} <KeyPress-Next> {midiview::xview scroll 1 pages}
    } {
        bind . $sequence [list midiview::guard {*}$command]
    }
    # The track list's own keys stay its own.
    foreach sequence {<KeyPress-Up> <KeyPress-Down> <KeyPress-Prior> <KeyPress-Next> <KeyPress-Home>} {
        bind $tree $sequence "[bind Treeview $sequence]; break"
    }
    set_status [summary_text]
}
