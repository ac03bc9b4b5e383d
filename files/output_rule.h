// output_rule.h: the one rule of where a program's output goes, for midilist, listmidi and midiview
// (through its helper midiview-output). A regular file, or a name where none is yet, is written
// to a temporary file made exclusively beside it, which takes the name only once the output is
// complete, with the mode, the owner, the extended attributes and the ACL of the file it
// replaces; a device, a FIFO, a terminal, a pipe and a descriptor that the process holds
// (standard output, or one named as /dev/stdout or /dev/fd/3) are written in place, at their
// end when they were opened to append. Refused before anything is written: a folder, the
// input under whatever name, a MIDI or RMID file (for the programs that ask), a read-only file
// (no write permission for anyone, root too), one that the user may not write, and a symbolic
// link that the kernel's protection of sticky folders would not follow.
//
// There is one output in a process, as there is one standard output: its state is static, for
// the signal handlers that take a temporary file away when a signal ends the run. Each call
// returns what went wrong as a value, and each program words it in its own reports.
#pragma once

#include <cstdint>
#include <sys/stat.h>

enum class OutputFault : std::uint8_t {
    none,
    empty_name,      // the name is "" (ENOENT)
    closed,          // a descriptor closed when the run began, or open for reading only (EBADF)
    folder,          // the name is a folder (EISDIR)
    the_input,       // the input itself, under whatever name
    midi_file,       // a regular file that holds a MIDI or RMID file
    read_only,       // no write permission for anyone: mode
    protected_link,  // a link owned by another user in a sticky folder that anyone may write (EACCES)
    unreachable,     // the name leads nowhere that can be written: error (ELOOP, EACCES, ENXIO...)
    temporary,       // no temporary file can be made beside it: error
    attribute,       // an extended attribute of the replaced file cannot be kept: attribute, error
    folder_acl,      // the ACL that the folder's default gave the new file cannot be taken off
    mode,            // the temporary file cannot be given its mode: error
    writing,         // a write or the close failed: error
    naming,          // the unnamed temporary file cannot be given a name beside the target: error
    replacing,       // the rename over the target failed: error
};

struct OutputReport {
    OutputFault fault;
    int error;            // the system's errno, where it tells why
    unsigned mode;        // read_only: the file's mode
    char attribute[256];  // attribute: the name of the extended attribute
};

struct OutputRules {
    const char* program;           // a named temporary file is ".PROGRAM-XXXXXX"
    const struct stat* input;      // the input's status, refused as the output; null for none
    bool refuse_midi_files;        // midilist and midiview: a MIDI or RMID file is never replaced
    bool named_temporary;          // the tests: as on a file system without O_TMPFILE
    bool look_only;                // midiview's look before it draws: a device or a FIFO is not
                                   // opened (a FIFO would wait for its reader)
    int closed_at_start;           // claim_standard_descriptors()'s bits: those descriptors are closed
};

// How the output is written.
enum class OutputWay : std::uint8_t {
    none,      // not open
    replace,   // a temporary file beside the target, put in place at the commit
    in_place,  // a descriptor written where it stands
};

// Opens the output: the named one, or standard output when name is null. On a fault nothing
// has been made or changed, and the output stays closed.
OutputReport output_open(const char* name, const OutputRules& rules);

// Where the bytes go: the temporary file or the descriptor; -1 when no output is open.
int output_descriptor();
OutputWay output_way();
// Whether output_commit or output_abandon has something to do: a file to put in place, or a
// regular file written in place to cut back after a failure.
bool output_pending();

// The output is complete: a replaced file gets the replaced one's owner, attributes and mode
// again (writing takes file capabilities and a set-user-ID bit off) and takes its name; a
// descriptor written in place is closed, which shows a late write error of a file system. On
// a fault the output is abandoned.
OutputReport output_commit();

// The run has failed: nothing of the output stays where a file is replaced (the temporary file
// goes), a regular file written in place from its end is cut back to where it ended, and what
// has reached a device or a pipe stays. Idempotent, and safe after output_commit.
void output_abandon();

// A pipe whose reader has gone (SIGPIPE) ends the run with this line on standard error and
// status 1, after output_abandon's work; without it, SIGPIPE ends the process as it would
// have. The text is copied (up to 511 bytes).
void output_report_broken_pipe(const char* line);

// The reason of a report as the system words it: strerror of its error.
const char* output_reason(const OutputReport& report);
