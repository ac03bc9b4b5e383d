// output.cpp: where the file goes, by the rule of every program's output (files/output_rule.h): a
// regular file is made in a temporary file beside its name and takes the name only once it is
// complete, keeping the mode, owner, extended attributes and ACL of the file it replaces; a
// device, a FIFO, a terminal, a pipe and standard output are written in place, as midilist
// writes them; so is a descriptor named as the output (/dev/stdout, /dev/fd/3), as it stands.
// The input itself, under whatever name, is refused. Here: listmidi's words for each fault.
//
// The library's writer object writes the file to the output's descriptor. It learns a track
// chunk's length only at its end: a regular file and a block device take the chunk in place and
// its length written back; any other output gets each chunk whole at its end, held by the writer
// in memory up to a megabyte and beyond that in an anonymous temporary file. So the memory stays
// the same whatever the file's size, and the disk space is the largest chunk less a megabyte.
// A listing in a pipe cannot be read twice, which rules out a first pass that measures the chunks.
#include "files.h"
#include "listmidi.h"
#include "output_rule.h"
#include <midilist/midifile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

static MfWriter* writer = nullptr;                   // the file's writer, made once
static bool given = false;                           // a seekable stream of a test's or the fuzz
static std::FILE* given_stream = nullptr;            // target's, only flushed at the end
static const char* output_name = "standard output";  // for the reports
static int closed_at_start = 0;                      // a bit (1 << fd) for each standard descriptor
                                                     // that was closed when the run began

int output_claim_standard_descriptors() {
    closed_at_start = claim_standard_descriptors();
    return closed_at_start;
}

// Ends the run with listmidi's words for a fault of the output.
[[noreturn]] static void fail_for(const OutputReport& report) {
    const char* reason = output_reason(report);
    switch (report.fault) {
        case OutputFault::empty_name: fail_with("cannot write an empty name: %s", reason);
        case OutputFault::the_input: fail_with("cannot write %s: it is the input itself", output_name);
        case OutputFault::midi_file: fail_with("cannot write %s: it is a MIDI file", output_name);
        case OutputFault::read_only: fail_with("cannot write %s: it is read-only (mode %04o)", output_name, report.mode);
        case OutputFault::temporary: fail_with("cannot make a temporary file beside %s: %s", output_name, reason);
        case OutputFault::attribute:
            fail_with("cannot keep the extended attribute %s of %s: %s", scan_quote(report.attribute, std::strlen(report.attribute), 64),
                      output_name, reason);
        case OutputFault::folder_acl: fail_with("cannot take the folder's default ACL off the new %s: %s", output_name, reason);
        case OutputFault::mode: fail_with("cannot set the mode of the temporary file beside %s: %s", output_name, reason);
        case OutputFault::naming: fail_with("cannot give a name to the temporary file of %s: %s", output_name, reason);
        case OutputFault::replacing: fail_with("cannot replace %s: %s", output_name, reason);
        case OutputFault::none: case OutputFault::closed: case OutputFault::folder: case OutputFault::protected_link:
        case OutputFault::unreachable: case OutputFault::writing: break;
    }
    fail_with("cannot write %s: %s", output_name, reason);
}

// The report of a broken pipe, made ahead for the handler of SIGPIPE.
static void report_broken_pipe() {
    char line[512];
    std::snprintf(line, sizeof line, "listmidi: cannot write %s: %s\n", output_name, std::strerror(EPIPE));
    output_report_broken_pipe(line);
}

void output_open(const char* name, int input_fd) {
    struct stat input_status {};
    const bool input_known = ::fstat(input_fd, &input_status) == 0;
    if (name != nullptr) output_name = name;
    report_broken_pipe();
    OutputRules rules{};
    rules.program = "listmidi";
    rules.input = input_known ? &input_status : nullptr;
    rules.closed_at_start = closed_at_start;
#ifdef LISTMIDI_NAMED_TEMPORARY  // a build for the tests of the other way
    rules.named_temporary = true;
#endif
    if (const OutputReport report = ::output_open(name, rules); report.fault != OutputFault::none) fail_for(report);
    mf_writer_to_fd(output_writer(), output_descriptor());
}

void output_open_stream(std::FILE* stream) {
    output_abandon();
    given = true;
    given_stream = stream;
    output_name = "the given stream";
    mf_writer_to_file(output_writer(), stream);
}

MfWriter* output_writer() {
    if (writer == nullptr) writer = mf_writer_new();
    if (writer == nullptr) fail_with("cannot write %s: %s", output_name, std::strerror(ENOMEM));
    mf_writer_running_status(writer, running_status ? 1 : 0);
    return writer;
}

#ifdef MIDILIST_FUZZ
void (*listmidi_writer_fail_hook)(const char* message) = nullptr;
#endif

// The writer's reason is the system's where a call of the system failed; the writing of the
// output itself is reported as any failed write is.
void output_failed() {
    const MfError error = mf_writer_error(writer);
#ifdef MIDILIST_FUZZ
    if (listmidi_writer_fail_hook != nullptr) listmidi_writer_fail_hook(error.message);
#endif
    const char* message = error.message != nullptr ? error.message : "no error";
    const bool writing = std::strcmp(message, "error writing") == 0 || std::strcmp(message, "error seeking during final stage of write") == 0;
    if (error.system_error == 0) fail_with("cannot write %s: %s", output_name, message);
    if (writing) fail_with("cannot write %s: %s", output_name, std::strerror(error.system_error));
    fail_with("cannot write %s: %s: %s", output_name, message, std::strerror(error.system_error));
}

// ---- The end ----

void output_finish() {
    output_check(mf_writer_finish(output_writer()));  // every byte gone to the output, a given stream flushed
    if (!given)
        if (const OutputReport report = output_commit(); report.fault != OutputFault::none) fail_for(report);
    given = false;
}

// Nothing that the writer holds is written any more: a new sink, or none, takes its place.
// Buffered bytes of a given stream are dropped, not written: the exit would flush them.
void output_discard() {
    if (writer != nullptr) mf_writer_to_function(writer, nullptr, nullptr);
    if (given && given_stream != nullptr) __fpurge(given_stream);
    output_abandon();
}
