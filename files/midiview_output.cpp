// midiview_output.cpp: midiview-output, through which midiview (a Tcl script) writes its
// pictures and notes by the rule that midilist and listmidi follow (output_rule.h), in place of a
// copy of the rule in Tcl. Installed beside midiview, which finds it as it finds midilist.
//
//   midiview-output [--check] --shown=SHOWN --input=INPUT [--output=NAME] < BYTES
//
// puts the bytes of its standard input (the whole picture or the notes, which midiview has
// made before it starts the helper) where NAME goes, or on standard output without a NAME.
// INPUT is the MIDI file shown (empty for none), which the output may not be; SHOWN is the name
// as midiview's reports show it. Each value is given after its option's "=" in one argument,
// as it is, so that no argument begins with a character that Tcl's exec would take as a
// redirection (a file named "<in.mid"). With --check it only looks: the output is opened as it would be
// and abandoned, nothing is read or written, and a device or a FIFO is not opened (a FIFO
// would wait for its reader). A refusal or a failure is one line on standard error, in
// midiview's words without its "midiview: ", and status 1; a reader of a pipe that has gone
// ends it by SIGPIPE, which midiview takes as the end of a run into a closed pipe.
#include "files.h"
#include "output_rule.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static const char* shown = "";        // the output's name as the reports show it
static bool to_standard_output = false;  // no NAME: the notes, or a picture, on standard output

// The system's reason as Tcl words its own, which midiview's other reports use: in lower case.
static std::string lower_reason(int error_number) {
    std::string reason = std::strerror(error_number);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

[[noreturn]] static void fail(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::exit(1);
}

// midiview's words for a fault of the output.
[[noreturn]] static void fail_for(const OutputReport& report) {
    const std::string name = shown;
    const std::string reason = lower_reason(report.error);
    char mode[8];
    switch (report.fault) {
        case OutputFault::empty_name: fail("cannot write an empty name");
        case OutputFault::closed:
            fail("cannot write " + name + (to_standard_output ? ": standard output is closed" : ": the descriptor is closed"));
        case OutputFault::folder: fail("cannot write " + name + ": it is a folder");
        case OutputFault::the_input: fail("cannot write " + name + ": it is the file shown");
        case OutputFault::midi_file: fail("cannot write " + name + ": it is a MIDI file");
        case OutputFault::read_only:
            std::snprintf(mode, sizeof mode, "%04o", report.mode & 07777);
            fail("cannot write " + name + ": it is read-only (mode " + mode + ")");
        case OutputFault::temporary:
            if (report.error == ENOENT) fail("cannot write " + name + ": no such folder");
            fail("cannot make a temporary file beside " + name + ": " + reason);
        case OutputFault::attribute:
            fail("cannot keep the extended attribute " + std::string(report.attribute) + " of " + name + ": " + reason);
        case OutputFault::folder_acl: fail("cannot take the folder's default ACL off the new " + name + ": " + reason);
        case OutputFault::mode: fail("cannot set the mode of the temporary file beside " + name + ": " + reason);
        case OutputFault::naming: fail("cannot give a name to the temporary file of " + name + ": " + reason);
        case OutputFault::replacing: fail("cannot replace " + name + ": " + reason);
        case OutputFault::none: case OutputFault::protected_link: case OutputFault::unreachable: case OutputFault::writing: break;
    }
    fail("cannot write " + name + ": " + reason);
}

// Standard input to its end into the output.
static void copy_standard_input() {
    static char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error_number = errno;
            output_abandon();
            fail("cannot read the bytes of " + std::string(shown) + ": " + lower_reason(error_number));
        }
        if (got == 0) return;
        if (!write_all(output_descriptor(), block, static_cast<std::size_t>(got))) {
            OutputReport report{};
            report.fault = OutputFault::writing;
            report.error = errno;
            output_abandon();
            fail_for(report);
        }
    }
}

// The value of an argument "--option=value", or null for another argument.
static const char* value_of(const char* argument, const char* option) {
    const std::size_t length = std::strlen(option);
    return std::strncmp(argument, option, length) == 0 && argument[length] == '=' ? argument + length + 1 : nullptr;
}

int main(int argc, char** argv) {
    const int closed = claim_standard_descriptors();
    std::signal(SIGPIPE, SIG_DFL);  // Tcl ignores it, and its children inherit that
    bool check = false;
    const char* input = "";
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* shown_value = value_of(argv[i], "--shown");
        const char* input_value = value_of(argv[i], "--input");
        const char* output_value = value_of(argv[i], "--output");
        if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else if (shown_value != nullptr) {
            shown = shown_value;
        } else if (input_value != nullptr) {
            input = input_value;
        } else if (output_value != nullptr) {
            name = output_value;
        } else {
            std::fputs("usage: midiview-output [--check] --shown=SHOWN --input=INPUT [--output=NAME] < BYTES\n", stderr);
            return 2;
        }
    }
    to_standard_output = name == nullptr;
    struct stat input_status {};
    const bool input_known = input[0] != '\0' && ::stat(input, &input_status) == 0;
    OutputRules rules{};
    rules.program = "midiview";
    rules.input = input_known ? &input_status : nullptr;
    rules.refuse_midi_files = true;
    rules.look_only = check;
    rules.closed_at_start = closed;
    if (const OutputReport report = output_open(name, rules); report.fault != OutputFault::none) fail_for(report);
    if (check) {
        output_abandon();
        return 0;
    }
    copy_standard_input();
    if (const OutputReport report = output_commit(); report.fault != OutputFault::none) fail_for(report);
    return 0;
}
