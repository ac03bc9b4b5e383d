# --- Names: of keys (in both octave namings), of instruments and of drums -------------------

namespace eval midiview {
    # The General MIDI instruments, by program number.
    variable gm {
        "Acoustic Grand Piano" "Bright Acoustic Piano" "Electric Grand Piano" "Honky-tonk Piano"
        "Electric Piano 1" "Electric Piano 2" "Harpsichord" "Clavinet" "Celesta" "Glockenspiel"
        "Music Box" "Vibraphone" "Marimba" "Xylophone" "Tubular Bells" "Dulcimer"
        "Drawbar Organ" "Percussive Organ" "Rock Organ" "Church Organ" "Reed Organ" "Accordion"
        "Harmonica" "Tango Accordion" "Acoustic Guitar (nylon)" "Acoustic Guitar (steel)"
        "Electric Guitar (jazz)" "Electric Guitar (clean)" "Electric Guitar (muted)"
        "Overdriven Guitar" "Distortion Guitar" "Guitar Harmonics" "Acoustic Bass"
        "Electric Bass (finger)" "Electric Bass (pick)" "Fretless Bass" "Slap Bass 1"
        "Slap Bass 2" "Synth Bass 1" "Synth Bass 2" "Violin" "Viola" "Cello" "Contrabass"
        "Tremolo Strings" "Pizzicato Strings" "Orchestral Harp" "Timpani" "String Ensemble 1"
        "String Ensemble 2" "Synth Strings 1" "Synth Strings 2" "Choir Aahs" "Voice Oohs"
        "Synth Voice" "Orchestra Hit" "Trumpet" "Trombone" "Tuba" "Muted Trumpet" "French Horn"
        "Brass Section" "Synth Brass 1" "Synth Brass 2" "Soprano Sax" "Alto Sax" "Tenor Sax"
        "Baritone Sax" "Oboe" "English Horn" "Bassoon" "Clarinet" "Piccolo" "Flute" "Recorder"
        "Pan Flute" "Blown Bottle" "Shakuhachi" "Whistle" "Ocarina" "Lead 1 (square)"
        "Lead 2 (sawtooth)" "Lead 3 (calliope)" "Lead 4 (chiff)" "Lead 5 (charang)"
        "Lead 6 (voice)" "Lead 7 (fifths)" "Lead 8 (bass + lead)" "Pad 1 (new age)"
        "Pad 2 (warm)" "Pad 3 (polysynth)" "Pad 4 (choir)" "Pad 5 (bowed)" "Pad 6 (metallic)"
        "Pad 7 (halo)" "Pad 8 (sweep)" "FX 1 (rain)" "FX 2 (soundtrack)" "FX 3 (crystal)"
        "FX 4 (atmosphere)" "FX 5 (brightness)" "FX 6 (goblins)" "FX 7 (echoes)"
        "FX 8 (sci-fi)" "Sitar" "Banjo" "Shamisen" "Koto" "Kalimba" "Bagpipe" "Fiddle" "Shanai"
        "Tinkle Bell" "Agogo" "Steel Drums" "Woodblock" "Taiko Drum" "Melodic Tom" "Synth Drum"
        "Reverse Cymbal" "Guitar Fret Noise" "Breath Noise" "Seashore" "Bird Tweet"
        "Telephone Ring" "Helicopter" "Applause" "Gunshot"
    }
    # The General MIDI percussion map: the drum of each key on channel 10, from key 27 on. The
    # keys 35 to 81 are General MIDI's first level; 27 to 34 and 82 to 87 its second's.
    variable drums {
        "High Q" "Slap" "Scratch Push" "Scratch Pull" "Sticks" "Square Click" "Metronome Click"
        "Metronome Bell" "Acoustic Bass Drum" "Bass Drum 1" "Side Stick" "Acoustic Snare"
        "Hand Clap" "Electric Snare" "Low Floor Tom" "Closed Hi-Hat" "High Floor Tom"
        "Pedal Hi-Hat" "Low Tom" "Open Hi-Hat" "Low-Mid Tom" "Hi-Mid Tom" "Crash Cymbal 1"
        "High Tom" "Ride Cymbal 1" "Chinese Cymbal" "Ride Bell" "Tambourine" "Splash Cymbal"
        "Cowbell" "Crash Cymbal 2" "Vibraslap" "Ride Cymbal 2" "Hi Bongo" "Low Bongo"
        "Mute Hi Conga" "Open Hi Conga" "Low Conga" "High Timbale" "Low Timbale" "High Agogo"
        "Low Agogo" "Cabasa" "Maracas" "Short Whistle" "Long Whistle" "Short Guiro"
        "Long Guiro" "Claves" "Hi Wood Block" "Low Wood Block" "Mute Cuica" "Open Cuica"
        "Mute Triangle" "Open Triangle" "Shaker" "Jingle Bell" "Bell Tree" "Castanets"
        "Mute Surdo" "Open Surdo"
    }
    variable firstDrum 27
    variable drumChannel 10
}

# Returns the name of a key in the naming chosen: "C4" names key 60 C4 (the octave number is
# the key divided by 12, less 1, as most musicians count), "c5" names it c5 as midilist does
# (the key divided by 12). The pitch classes are midilist's, in upper case for C4.
proc midiview::note_name {key} {
    variable S
    variable pitchNames
    set pitch [lindex $pitchNames [expr {$key % 12}]]
    if {$S(octave) eq "C4"} {
        return [string toupper $pitch][expr {$key / 12 - 1}]
    }
    return $pitch[expr {$key / 12}]
}

# Returns what the details say of the naming: the name of middle C, key 60.
proc midiview::octave_text {} {
    variable S
    if {$S(octave) eq "C4"} {
        return "middle C is C4"
    }
    return "midilist's names, middle C is c5"
}

# Returns the General MIDI drum of a key on channel 10, or "" for a key that has none.
proc midiview::drum_name {key} {
    variable drums
    variable firstDrum
    if {$key < $firstDrum} {
        return ""
    }
    return [lindex $drums [expr {$key - $firstDrum}]]
}

# Returns the General MIDI name of a program number (0 to 127; a damaged file's data byte
# above 127 is named by its number).
proc midiview::instrument_name {program} {
    variable gm
    if {$program < 128} {
        return [lindex $gm $program]
    }
    return "program $program"
}

# --- Texts of the file: from the listing's escapes to the characters they are --------------

# Returns the bytes that a text of the listing stands for (what stands between its quotes),
# one character per byte: midilist writes \" \\ \0 \n \r and \xNN for other bytes; a backslash
# before anything else stays itself. Read as data, a piece at a time, never substituted.
proc midiview::text_bytes {escaped} {
    if {[string first \\ $escaped] < 0} {
        return $escaped
    }
    set out ""
    set i 0
    while {[set j [string first \\ $escaped $i]] >= 0} {
        append out [string range $escaped $i $j-1]
        set next [string index $escaped $j+1]
        set i [expr {$j + 2}]
        switch -exact -- $next {
            n {append out \n}
            r {append out \r}
            0 {append out \x00}
            \" - \\ {append out $next}
            x {
                if {[scan [string range $escaped $j+2 $j+3] %2x%n byte length] == 2 && $length == 2} {
                    append out [format %c $byte]
                    set i [expr {$j + 4}]
                } else {
                    append out \\x
                }
            }
            default {
                append out \\
                set i [expr {$j + 1}]
            }
        }
    }
    return [append out [string range $escaped $i end]]
}

namespace eval midiview {
    # The control characters of a decoded text, as they are shown: line breaks and tabs as a
    # space, the other C0 controls as their pictures (U+2400 on, so that a NUL inside a name
    # shows as ␀), DEL as ␡, the C1 controls that Latin-1 has as U+FFFD.
    variable controlPictures {}
    for {set c 0} {$c < 32} {incr c} {
        lappend controlPictures [format %c $c] [expr {$c in {9 10 13} ? " " : [format %c [expr {0x2400 + $c}]]}]
    }
    lappend controlPictures \x7f \u2421
    for {set c 0x80} {$c < 0xa0} {incr c} {
        lappend controlPictures [format %c $c] \ufffd
    }
    unset c
}

# Returns a text of the file as it reads: the listing's escapes taken back to bytes, trailing
# NULs dropped (fixed-length fields of some sequencers), the bytes read as UTF-8 where they are
# UTF-8, otherwise as Latin-1, and control characters shown as controlPictures says.
proc midiview::file_text {escaped} {
    variable controlPictures
    set bytes [string trimright [text_bytes $escaped] \x00]
    if {[regexp {[\x80-\xff]} $bytes]} {
        set utf8 {^(?:[\x00-\x7f]|[\xc2-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]|[\xe1-\xec\xee\xef][\x80-\xbf]{2}|\xed[\x80-\x9f][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf]{2}|[\xf1-\xf3][\x80-\xbf]{3}|\xf4[\x80-\x8f][\x80-\xbf]{2})*$}
        if {[regexp $utf8 $bytes]} {
            set bytes [encoding convertfrom utf-8 $bytes]
        }
    }
    if {[regexp {[\x00-\x1f\x7f-\x9f]} $bytes]} {
        set bytes [string map $controlPictures $bytes]
    }
    return $bytes
}

# Returns a text of the lyrics row as it reads, {text break}: the file's text (file_text)
# without the markup of karaoke files, a leading \ (a new paragraph) or / (a new line), which
# gives break "paragraph" or "line" ("" for none); line breaks written into the text itself at
# its ends (\r, \n, kept by some files at a line's end) are left out too.
proc midiview::lyric_text {escaped} {
    set bytes [string trimright [text_bytes $escaped] \x00]
    set break ""
    if {[string index $bytes 0] eq "\\"} {
        set break paragraph
    } elseif {[string index $bytes 0] eq "/"} {
        set break line
    }
    if {$break ne ""} {
        set bytes [string range $bytes 1 end]
    }
    set bytes [string trim $bytes \r\n]
    # Back to the listing's form for file_text: only a backslash needs its escape.
    return [list [file_text [string map {\\ \\\\} $bytes]] $break]
}
