// process.h: runs a program as a separate process and captures what it does.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct ProcessResult {
    std::string out;      // standard output
    std::string err;      // standard error
    int status;           // exit status, or 128 + the signal that ended it
    long max_rss_kb = 0;  // the child's peak resident memory, in kilobytes
};

// What the hostile-input tests change about a child.
struct ProcessOptions {
    int stdin_fd = -1;                 // >= 0: standard input is this descriptor, not a file
    std::uint64_t address_space = 0;   // nonzero: the child's address-space limit in bytes
    bool unprivileged = false;         // run as the user and group nobody (65534) when root
};

// Runs `program` with argv[0] "midilist" and the given arguments, in the folder `dir`, with
// standard input read from the file `stdin_path` (or /dev/null when empty).
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& dir, const std::string& stdin_path,
                          const ProcessOptions& options = ProcessOptions{});

// A fresh empty folder under the system's temporary folder; removed by remove_tree.
std::string make_temp_dir();

// For the tests that run a program as the user nobody (ProcessOptions::unprivileged): the first
// folder on the way to `path` (itself included) that other users may not enter, or "" when
// nobody can reach it. A checkout may lie in a home of mode 700 or in a mktemp -d folder.
std::string closed_folder_on_the_way(const std::string& path);
// A copy of the program that nobody can run, in a folder of the system's temporary folder that
// every user may enter: made once per test process and removed at its exit. "" when it cannot be
// made, or when nobody could not reach it either, with the reason in `why`.
std::string program_for_nobody(const std::string& program, std::string& why);
void remove_tree(const std::string& dir);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);
// A file in memory holding `content`, for a child's standard input; the caller closes it.
int memory_file(const std::string& content);

// The regular files below a folder, those with the extension (".mid") when one is given,
// sorted by path; none when the folder is missing.
std::vector<std::string> files_below(const std::string& folder, const std::string& extension = "");

// Every ".mid" file below the folder (the shared corpus), sorted by path.
std::vector<std::string> midi_files_below(const std::string& folder);

// The shared corpus of real files is not part of the project: it lies beside the clone
// (../shared/corpus) or where -DMIDILIST_CORPUS points. A test that needs it begins with
// NEED_CORPUS(folder): when the folder is absent the test is skipped with a message saying
// so, or fails when MIDILIST_REQUIRE_CORPUS is set in the environment (as CI sets it), so that
// a run without the corpus is never counted as a pass. A folder that is there but holds too
// few files fails the test's own checks.
std::string corpus_absence(const std::string& folder);  // "" when the folder is there
// Notes why a test was skipped for ctest's console (process.cpp does it for every GoogleTest
// case that skips): a line in the file that MIDILIST_SKIP_REASONS names, if it is set.
void note_skip_reason(const std::string& test, const std::string& reason);
bool corpus_required();
#define NEED_CORPUS(folder)                                              \
    do {                                                                 \
        const std::string corpus_absence_message = corpus_absence(folder); \
        if (!corpus_absence_message.empty()) {                           \
            if (corpus_required()) FAIL() << corpus_absence_message;     \
            GTEST_SKIP() << corpus_absence_message;                      \
        }                                                                \
    } while (false)

// The lines of a text, without their newlines (a last line without one too).
std::vector<std::string_view> lines_of(const std::string& text);

// The text with every byte that is not printable ASCII escaped, for failure messages.
std::string escaped(const std::string& text);

// The first line where two texts differ, both sides escaped and each named, for the failure
// message of a comparison of two listings or files.
std::string first_difference(const std::string& a, const std::string& b, const char* a_name, const char* b_name);

// Runs midilist with the arguments and `input` as its standard input, in a scratch folder.
ProcessResult run_midilist_on(const std::vector<std::string>& args, const std::string& input);
// The same with standard input a pipe, which cannot be read at an offset; `input` must fit in
// the pipe's room (64 KiB).
ProcessResult run_midilist_on_pipe(const std::vector<std::string>& args, const std::string& input);

// One process-level case: the arguments, the bytes on standard input, and exactly what
// must come out.
struct ListingCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
    int status;
};
void PrintTo(const ListingCase& c, std::ostream* os);
// Runs the case and compares stdout, stderr (both shown escaped) and the status.
void expect_listing(const ListingCase& c);
