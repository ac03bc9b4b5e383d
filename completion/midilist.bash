# bash completion of midilist, listmidi and midiview: the flags while flags may come, then the
# files that each program takes at that place. Installed as
# share/bash-completion/completions/midilist, .../listmidi and .../midiview, which the package
# bash-completion loads at the first completion of each program; it works sourced on its own
# as well (`. completion/midilist.bash`).

# Whether a name is that of a MIDI file: .mid, .midi, .kar (karaoke) or .rmi (an RMID file), in
# any case.
_midilist_is_midi() {
    case ${1,,} in
        *.mid | *.midi | *.kar | *.rmi) return 0 ;;
    esac
    return 1
}

# The files of the current word that are MIDI files ("midi") or that are not ("other"), and the
# folders, to go on into.
_midilist_files() {
    local IFS=$'\n' name
    compopt -o filenames 2>/dev/null  # quote the names, and a slash after each folder
    COMPREPLY=($(compgen -d -- "${COMP_WORDS[COMP_CWORD]}"))
    for name in $(compgen -f -- "${COMP_WORDS[COMP_CWORD]}"); do
        [[ -d $name ]] && continue
        if _midilist_is_midi "$name"; then
            [[ $1 == midi ]] && COMPREPLY+=("$name")
        else
            [[ $1 == other ]] && COMPREPLY+=("$name")
        fi
    done
}

# Sets _midilist_place to the place of the current word: "flag" while the flags may go on and
# the word begins with -, otherwise the number of file arguments before it. Both programs end
# their flags at the first argument that does not begin with -.
_midilist_place() {
    local i files=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        if ((files > 0)) || [[ ${COMP_WORDS[i]} != -* ]]; then
            ((files++))
        fi
    done
    if ((files == 0)) && [[ ${COMP_WORDS[COMP_CWORD]} == -* ]]; then
        _midilist_place=flag
    else
        _midilist_place=$files
    fi
}

# The flags, each as its own argument, and --help and --version as the only argument.
_midilist_flags() {
    local words=$1
    ((COMP_CWORD == 1)) && words+=" --help --version"
    COMPREPLY=($(compgen -W "$words" -- "${COMP_WORDS[COMP_CWORD]}"))
}

# midilist [-abgmnstvw] [-f[width]] [input [output]]: a MIDI file, then the listing's file, which
# is no MIDI file (midilist refuses to write over one). Further arguments are ignored.
_midilist() {
    local _midilist_place
    _midilist_place
    case $_midilist_place in
        flag) _midilist_flags "-a -b -f -g -m -n -s -t -v -w" ;;
        0) _midilist_files midi ;;
        1) _midilist_files other ;;
        *) COMPREPLY=() ;;
    esac
}

# listmidi [-mrx] [input [output]]: a listing, which is no MIDI file, then the MIDI file to write.
# More than two files are refused.
_listmidi() {
    local _midilist_place
    _midilist_place
    case $_midilist_place in
        flag) _midilist_flags "-m -r -x" ;;
        0) _midilist_files other ;;
        1) _midilist_files midi ;;
        *) COMPREPLY=() ;;
    esac
}

# midiview [-l] [-c] [-n] [-o picture] [-g WIDTHxHEIGHT] [-t tracks] [-r range] [-z pixels] [file]:
# options, each an argument of its own, -o, -g, -t, -r and -z with the next argument as their
# value, up to -- or the first argument that does not begin with - (a lone - among them); then
# one MIDI file. The picture is no MIDI file; the other values are left to the user.
_midiview() {
    local i=1 options=1 files=0 word
    while ((i < COMP_CWORD)); do
        word=${COMP_WORDS[i]}
        if ((options)) && [[ $word == -o || $word == -g || $word == -t || $word == -r || $word == -z ]]; then
            if ((i + 1 == COMP_CWORD)); then
                if [[ $word == -o ]]; then _midilist_files other; else COMPREPLY=(); fi
                return
            fi
            ((i += 2))
            continue
        fi
        if ((options)) && [[ $word == -- ]]; then
            options=0
        elif ! ((options)) || [[ $word != -?* ]]; then
            options=0
            ((files++))
        fi
        ((i++))
    done
    if ((files > 0)); then
        COMPREPLY=()
    elif ((options)) && [[ ${COMP_WORDS[COMP_CWORD]} == -* ]]; then
        _midilist_flags "-c -g -l -n -o -r -t -z"
    else
        _midilist_files midi
    fi
}

complete -F _midilist midilist
complete -F _listmidi listmidi
complete -F _midiview midiview
