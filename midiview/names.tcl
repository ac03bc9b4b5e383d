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
