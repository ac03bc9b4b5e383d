#!/usr/bin/env bash
# The bash completion of midilist and listmidi, sourced from the file given (the tree's, or
# the installed one) and called as bash calls it, with COMP_WORDS and COMP_CWORD set, in a
# folder of MIDI files, listings and a sub-folder. Each case is a command line, the word to
# complete last, and every completion expected, sorted and joined by "|".
#   completion_test.sh COMPLETION_FILE
set -u
completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir "sub dir"
touch a.mid b.MID notes.txt "song list.txt" ./-n.txt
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
expect "midilist -" "--help|--version|-b|-f|-g|-m|-n|-s|-t|-v"
expect "midilist --h" "--help"
expect "midilist -n -" "-b|-f|-g|-m|-n|-s|-t|-v"
expect "midilist -f72 -" "-b|-f|-g|-m|-n|-s|-t|-v"
# the input: MIDI files (in either case) and folders
expect "midilist " "a.mid|b.MID|sub dir"
expect "midilist -n -b " "a.mid|b.MID|sub dir"
expect "midilist a" "a.mid"
# the output: anything but a MIDI file; a word with - is a file name there
expect "midilist a.mid " "-n.txt|notes.txt|song list.txt|sub dir"
expect "midilist -v a.mid s" "song list.txt|sub dir"
expect "midilist a.mid -" "-n.txt"
# a third file argument is ignored
expect "midilist a.mid out.txt " ""
# listmidi: its flags, a listing, then the MIDI file to write
expect "listmidi -" "--help|--version|-m|-r|-x"
expect "listmidi -r -" "-m|-r|-x"
expect "listmidi " "-n.txt|notes.txt|song list.txt|sub dir"
expect "listmidi -r notes.txt " "a.mid|b.MID|sub dir"
expect "listmidi notes.txt a.mid " ""

if ((failures > 0)); then
    echo "completion_test: $failures failed"
    exit 1
fi
echo "completion_test: all passed"
