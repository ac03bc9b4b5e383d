# bash completion of midilist and listmidi: the flags while flags may come, then the files
# that each program takes at that place. Installed as both
# share/bash-completion/completions/midilist and .../listmidi, which the package
# bash-completion loads at the first completion of either program; it works sourced on its
# own as well (`. completion/midilist.bash`).

# The files of the current word that the pattern does not exclude (as compgen -X takes it:
# a leading ! keeps only the matching ones), and the folders, to go on into.
_midilist_files() {
    local IFS=$'\n' name
    compopt -o filenames 2>/dev/null  # quote the names, and a slash after each folder
    COMPREPLY=($(compgen -d -- "${COMP_WORDS[COMP_CWORD]}"))
    for name in $(compgen -f -X "$1" -- "${COMP_WORDS[COMP_CWORD]}"); do
        [[ -d $name ]] || COMPREPLY+=("$name")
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

# The flag letters, each as its own argument, and --help and --version as the only argument.
_midilist_flags() {
    local words=$1
    ((COMP_CWORD == 1)) && words+=" --help --version"
    COMPREPLY=($(compgen -W "$words" -- "${COMP_WORDS[COMP_CWORD]}"))
}

_midilist_mid='*.[mM][iI][dD]'

# midilist [-bgmnstv] [-f[width]] [input [output]]: a MIDI file, then the listing's file, which
# is no MIDI file (midilist refuses to write over one). Further arguments are ignored.
_midilist() {
    local _midilist_place
    _midilist_place
    case $_midilist_place in
        flag) _midilist_flags "-b -f -g -m -n -s -t -v" ;;
        0) _midilist_files "!$_midilist_mid" ;;
        1) _midilist_files "$_midilist_mid" ;;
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
        0) _midilist_files "$_midilist_mid" ;;
        1) _midilist_files "!$_midilist_mid" ;;
        *) COMPREPLY=() ;;
    esac
}

complete -F _midilist midilist
complete -F _listmidi listmidi
