#!/usr/bin/env bash
# The bash completion of midilist, listmidi and midiview, sourced from the file given (the
# tree's, or an installed one) and called as bash calls it, with COMP_WORDS and COMP_CWORD set,
# in a folder of MIDI files (of every extension, in any case), listings, a picture and a
# sub-folder. Each case is a command line, the word to
# complete last, and every completion expected, sorted and joined by "|".
#   completion_test.sh COMPLETION_FILE
set -u
completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir "sub dir"
touch a.mid b.MID c.midi d.KAR e.Rmi ./-x.mid notes.txt "song list.txt" ./-n.txt picture.png
# shellcheck source=/dev/null
. "$completion"

failures=0
# expect "command line" "expected|completions": the line is split on spaces, and a final
# space starts an empty word.
expect() {
    local line=$1 expected=$2
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    local function
    function=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
    if [[ $got == "$expected" ]]; then
        echo "ok: '$line' -> $got"
    else
        echo "FAIL: '$line' -> '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

# midilist: flags while they may come; --help and --version only as the first word
expect "midilist -" "--help|--version|-a|-b|-f|-g|-m|-n|-s|-t|-v|-w"
expect "midilist --h" "--help"
expect "midilist -n -" "-a|-b|-f|-g|-m|-n|-s|-t|-v|-w"
expect "midilist -f72 -" "-a|-b|-f|-g|-m|-n|-s|-t|-v|-w"
expect "midilist -a -s -" "-a|-b|-f|-g|-m|-n|-s|-t|-v|-w"
expect "midilist -w" "-w"
# the input: MIDI files (.mid, .midi, .kar, .rmi, in any case) and folders
midi="-x.mid|a.mid|b.MID|c.midi|d.KAR|e.Rmi|sub dir"
other="-n.txt|notes.txt|picture.png|song list.txt|sub dir"
expect "midilist " "$midi"
expect "midilist -n -b " "$midi"
expect "midilist -a -sg " "$midi"
expect "midilist a" "a.mid"
expect "midilist c" "c.midi"
# the output: anything but a MIDI file; a word with - is a file name there
expect "midilist a.mid " "$other"
expect "midilist -v a.mid s" "song list.txt|sub dir"
expect "midilist a.mid -" "-n.txt"
# a third file argument is ignored
expect "midilist a.mid out.txt " ""
# listmidi: its flags, a listing, then the MIDI file to write
expect "listmidi -" "--help|--version|-m|-r|-x"
expect "listmidi -r -" "-m|-r|-x"
expect "listmidi " "$other"
expect "listmidi -r notes.txt " "$midi"
expect "listmidi notes.txt a.mid " ""
# midiview: its options, each an argument of its own, with the values of -o (a picture, no MIDI
# file), -g (a size), -t, -r and -z (left to the user); then one MIDI file
expect "midiview -" "--help|--version|-c|-g|-l|-n|-o|-r|-t|-z"
expect "midiview -n -" "-c|-g|-l|-n|-o|-r|-t|-z"
expect "midiview " "$midi"
expect "midiview -n " "$midi"
expect "midiview -o " "$other"
expect "midiview -o p" "picture.png"
expect "midiview -g " ""
expect "midiview -g 800x600 " "$midi"
expect "midiview -t " ""
expect "midiview -o p.png -t 2,3 -r 1-4 -z 90 " "$midi"
expect "midiview -o out.png -g 800x600 -n d" "d.KAR"
expect "midiview -o -n " "$midi"
expect "midiview -- -" "-x.mid"
expect "midiview a.mid " ""
expect "midiview a.mid -" ""

if ((failures > 0)); then
    echo "completion_test: $failures failed"
    exit 1
fi
echo "completion_test: all passed"
