// listing_fuzzer.cpp: libFuzzer target for the whole listing. Each input is a Standard MIDI
// File, optionally after flag bytes (fuzz_flags.h); it is read from memory by the library's
// reader and decoder and printed by every hook of the converter, as midilist would print it.
// The listing goes through the converter's own output layer into a memory file, which is
// checked after every input. Every input is listed twice, with the speed tricks of speed.h and
// the fast ways of the reader objects (smf/reader_fast.h), and without them, and the two
// listings, and the ways they end, must be the same.
//
// An input that asks for -a is listed again, all tracks in one time order, from a memory
// file (that listing reads the file at the start of every track): in ticks, where it must be
// exactly the lines of the track-by-track listing, each with its track after its time, in the
// order of a plain merge of the tracks by time and track worked out here; then, when time
// forms are asked, in those forms, where it must be the same lines in the same order, each
// with the times of the track-by-track listing. Both must end as that listing does, with the
// same report. The listing in ticks is made once more with -w, which must give the same lines
// and the report with at most where the fault lies after its words. Where the run of -a is to
// end inside the header's line (a format above 2), or the file has many tracks (whose memory -a
// may run out of), it runs in a child process: that end of the run would come back here past
// the owners of its memory, which in a process of its own go with the process.
#include "first_pass.h"
#include "fuzz_flags.h"
#include "output.h"
#include <midilist/midifile.h>
#include "midilist.h"
#include "reader_fast.h"
#include "speed.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// ---- The input of the current run ----
static const std::uint8_t* input_bytes = nullptr;  // the file, after the flag byte
static std::size_t input_size = 0;                 // its length
static std::size_t input_position = 0;             // bytes handed to the reader so far

static std::jmp_buf run_end;                 // where a fatal error or end_run comes back to
static int listing_file = -1;                // memory file that receives the listing
static std::vector<char> listing_copy;       // the listing read back, for the checks
static std::string ending;                   // how the run ended: the library's message, or end_run's status
static int input_file = -1;                  // memory file of the input, for -a
static int report_file = -1;                 // memory file that receives the standard error stream
static int real_error = -1;                  // the standard error stream as the fuzzer has it

static std::int16_t memory_getc() {
    if (input_position >= input_size) return -1;  // and -1 on every later call
    return input_bytes[input_position++];
}

// The converter's error hook prints the report as usual; then, where mf_fatal would end the
// process, the run ends here instead.
static void print_error_and_return(const char* message) {
    print_error(message);
    ending = message;
    std::longjmp(run_end, 1);
}

[[noreturn]] static void return_from_run(int status) {
    ending = "status " + std::to_string(status);
    std::longjmp(run_end, 1);
}

[[noreturn]] static void fail(const char* what) {
    if (real_error >= 0) dup2(real_error, STDERR_FILENO);  // not into the reports caught
    std::fprintf(stderr, "listing_fuzzer: %s\n", what);
    std::abort();
}

// Every line that the listing holds was printed whole by one hook, so the listing is empty
// or ends with a newline; a NUL byte could only come from a buffer printed past its text,
// since every payload byte is printed as hex digits or as an escape.
static void check_listing() {
    const off_t size = lseek(listing_file, 0, SEEK_END);
    if (size < 0) fail("cannot measure the listing");
    listing_copy.resize(static_cast<std::size_t>(size));
    if (size > 0 && pread(listing_file, listing_copy.data(), listing_copy.size(), 0) != size)
        fail("cannot read the listing back");
    if (size == 0) return;
    if (listing_copy.back() != '\n') fail("the listing ends inside a line");
    for (char c : listing_copy)
        if (c == '\0') fail("the listing holds a NUL byte");
    static const char header[] = "MFile ";
    if (listing_copy.size() < sizeof header - 1 || std::memcmp(listing_copy.data(), header, sizeof header - 1) != 0)
        fail("the listing does not start with the header line");
}

// What a run writes on the standard error stream (its report) goes into the report file.
static void capture_reports() {
    if (ftruncate(report_file, 0) != 0 || lseek(report_file, 0, SEEK_SET) != 0 || dup2(report_file, STDERR_FILENO) < 0)
        fail("cannot catch the reports");
}

static std::string captured_reports() {
    std::fflush(stderr);
    if (dup2(real_error, STDERR_FILENO) < 0) fail("cannot give the standard error stream back");
    std::string text(static_cast<std::size_t>(lseek(report_file, 0, SEEK_END)), '\0');
    if (!text.empty() && pread(report_file, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        fail("cannot read the reports back");
    return text;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    listing_file = memfd_create("listing", MFD_CLOEXEC);
    input_file = memfd_create("input", MFD_CLOEXEC);
    report_file = memfd_create("reports", MFD_CLOEXEC);
    real_error = dup(STDERR_FILENO);
    if (listing_file < 0 || input_file < 0 || report_file < 0 || real_error < 0) fail("cannot make the memory files");
    listing_open(listing_file);
    end_run_hook = return_from_run;
    return 0;
}

// What the run sets before reading, and what the previous run may have changed.
static void prepare_run(const FuzzFlags& flags) {
    input_position = 0;
    ending = "complete";
    mf_reset();
    reset_converter();
    for (const std::string& flag : fuzz_flag_arguments(flags)) apply_flag(flag[1], flag.c_str() + 2);
    install_hooks();
    Mf_on_error = print_error_and_return;
    Mf_getc = memory_getc;
    if (ftruncate(listing_file, 0) != 0 || lseek(listing_file, 0, SEEK_SET) != 0) fail("cannot empty the listing");
}

// The input in the input file, for the readers of a first pass and of -a.
static void write_input_file() {
    if (ftruncate(input_file, 0) != 0 || pwrite(input_file, input_bytes, input_size, 0) != static_cast<ssize_t>(input_size) ||
        lseek(input_file, 0, SEEK_SET) != 0)
        fail("cannot write the input file");
}

// One listing of the input, track by track, into listing_copy, and how it ended into ending.
// Seconds and bars are of the whole file, whose tempos and signatures a first pass gathers
// from the input file, as midilist's run does.
static void list_input(FuzzFlags flags) {
    flags.all_tracks = false;
    prepare_run(flags);
    static FirstPass pass{};  // in static storage: a run that ends jumps back past it
    if (setjmp(run_end) == 0) {
        if ((flags.time_forms & (seconds_form | bar_form)) != 0) {
            write_input_file();
            TwoPassInput input{input_file, 0, static_cast<std::int64_t>(input_size), -1, false, false};
            pass = first_pass(input, time_forms, true);
            time_stamps_whole_file(&pass.times);
        }
        mfread();
    }
    time_stamps_whole_file(nullptr);
    first_pass_free(pass);
    if (!listing_flush()) fail("the listing could not be written");
    check_listing();
}

// ---- All tracks in one time order ----

[[noreturn]] static void exit_child(int status) { _exit(status); }

// The listing of -a, from the input file, into listing_copy; its report into a_report. True
// when it ended complete. In a child process when asked; with -w when asked.
static bool list_all_tracks(const FuzzFlags& flags, bool in_child, std::string& a_report, bool where = false) {
    prepare_run(flags);
    if (where) apply_flag('w', "");
    write_input_file();
    capture_reports();
    bool complete = false;
    if (in_child) {
        const pid_t child = fork();
        if (child < 0) fail("cannot fork");
        if (child == 0) {
            end_run_hook = exit_child;
            const int status = list_across_tracks(input_file);
            listing_flush();
            _exit(status);
        }
        int status = 0;
        pid_t waited = 0;
        do waited = waitpid(child, &status, 0);  // libFuzzer's timer interrupts it each second
        while (waited < 0 && errno == EINTR);
        if (waited != child) fail("cannot wait for the child");
        a_report = captured_reports();
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            std::fprintf(stderr, "%s", a_report.c_str());
            fail("the listing of -a ended by a signal or a sanitizer");
        }
        complete = WEXITSTATUS(status) == 0;
    } else {
        if (setjmp(run_end) == 0) complete = list_across_tracks(input_file) == 0;
        if (!listing_flush()) fail("the listing could not be written");
        a_report = captured_reports();
    }
    check_listing();
    return complete;
}

// A listing's lines, each with its continuation lines (those that begin with a tab).
static std::vector<std::string> logical_lines(const std::vector<char>& listing) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < listing.size()) {
        std::size_t end = at;
        do {
            while (listing[end] != '\n') ++end;  // check_listing: the listing ends with a newline
            ++end;
        } while (end < listing.size() && listing[end] == '\t');
        lines.emplace_back(listing.data() + at, end - at);
        at = end;
    }
    return lines;
}

// Where the rest of a line begins after its first `fields` fields.
static std::size_t after_fields(const std::string& line, int fields) {
    std::size_t cut = 0;
    for (int f = 0; f < fields; ++f) {
        cut = line.find(' ', cut);
        if (cut == std::string::npos) fail("a line without its time fields");
        ++cut;
    }
    return cut;
}

// The lines of a listing by track, MTrk and TrkEnd included; the header line apart.
static std::vector<std::vector<std::string>> lines_by_track(const std::vector<std::string>& lines) {
    std::vector<std::vector<std::string>> tracks;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i] == "MTrk\n") tracks.emplace_back();
        if (tracks.empty()) fail("a line before the first track");
        tracks.back().push_back(lines[i]);
    }
    return tracks;
}

// The listing of -a in ticks against the track-by-track listing in ticks: the same header,
// then each track's lines with the track after the time, MTrk at 0 and TrkEnd at the time of
// the track's last line (its start for a track of none), merged by time and track, within a
// track in order. A system-exclusive message dropped at the track's end (one that waits for
// packets that do not come) has no line, and so no part in the time of TrkEnd.
static void check_merged_ticks(const std::vector<char>& by_track, const std::vector<char>& merged) {
    const std::vector<std::string> lines = logical_lines(by_track), got = logical_lines(merged);
    if (lines.empty() || got.empty()) {
        if (lines.size() != got.size()) fail("-a lists a header where the listing has none, or none where it has one");
        return;
    }
    if (got[0] != lines[0]) fail("-a lists another header line");
    const std::vector<std::vector<std::string>> tracks = lines_by_track(lines);
    struct Line {
        std::int32_t tick;
        std::string text;  // as -a lists it
    };
    std::vector<std::vector<Line>> expected(tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const std::string number = std::to_string(t + 1);
        std::int32_t last_tick = 0;
        for (const std::string& line : tracks[t]) {
            std::int32_t tick = 0;
            std::string text;
            if (line == "MTrk\n") {
                text = "0 " + number + " MTrk\n";
            } else if (line == "TrkEnd\n") {
                tick = last_tick;  // a track ends at the time of its last line, or at its start
                text = std::to_string(tick) + " " + number + " TrkEnd\n";
            } else {
                tick = last_tick = static_cast<std::int32_t>(std::strtol(line.c_str(), nullptr, 10));
                const std::size_t cut = after_fields(line, 1);
                text = line.substr(0, cut) + number + " " + line.substr(cut);
            }
            expected[t].push_back({tick, text});
        }
    }
    // The merge: the least (time, track) of the tracks' next lines.
    using Key = std::pair<std::int64_t, std::size_t>;
    std::priority_queue<Key, std::vector<Key>, std::greater<Key>> next;
    std::vector<std::size_t> taken(tracks.size(), 0);
    for (std::size_t t = 0; t < tracks.size(); ++t) next.push({0, t});
    std::size_t at = 1;
    while (!next.empty()) {
        const std::size_t t = next.top().second;
        next.pop();
        if (at >= got.size()) fail("-a lists fewer lines");
        if (got[at++] != expected[t][taken[t]].text) fail("-a lists another line, or in another order");
        if (++taken[t] < expected[t].size()) next.push({expected[t][taken[t]].tick, t});
    }
    if (at != got.size()) fail("-a lists more lines");
}

// The listing of -a in other time forms against the one in ticks and the track-by-track one in
// those forms: the same lines in the same order, after their time fields; every line but MTrk
// and TrkEnd (whose times only -a lists) with the times that the track-by-track listing gives
// it, and the track after them.
static void check_merged_forms(const std::vector<char>& by_track, const std::vector<char>& merged_ticks, const std::vector<char>& merged,
                               std::uint8_t forms) {
    const std::vector<std::string> lines = logical_lines(by_track), ticks = logical_lines(merged_ticks), got = logical_lines(merged);
    if (got.size() != ticks.size()) fail("-a in the time forms lists other lines than in ticks");
    if (got.empty()) return;
    if (got[0] != ticks[0]) fail("-a in the time forms lists another header line");
    const int fields = std::popcount(static_cast<unsigned>(forms));
    const std::vector<std::vector<std::string>> tracks = lines_by_track(lines);
    std::vector<std::size_t> taken(tracks.size(), 0);
    for (std::size_t i = 1; i < got.size(); ++i) {
        const std::size_t cut = after_fields(got[i], fields), tick_cut = after_fields(ticks[i], 1);
        if (got[i].compare(cut, std::string::npos, ticks[i], tick_cut) != 0) fail("-a in the time forms lists another line than in ticks");
        const std::size_t t = std::strtoul(ticks[i].c_str() + tick_cut, nullptr, 10) - 1;
        if (t >= tracks.size() || taken[t] >= tracks[t].size()) fail("-a lists a line of no track");
        const std::string& line = tracks[t][taken[t]++];
        if (line == "MTrk\n" || line == "TrkEnd\n") continue;
        const std::size_t line_cut = after_fields(line, fields);
        if (got[i] != line.substr(0, line_cut) + std::to_string(t + 1) + " " + line.substr(line_cut))
            fail("-a lists a line with other times than the track-by-track listing");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzFlags flags = fuzz_flags(data, size);
    input_bytes = data + flags.skip;
    input_size = size - flags.skip;

    use_speed_tricks(true);
    if (flags.all_tracks) capture_reports();
    list_input(flags);
    const std::string report = flags.all_tracks ? captured_reports() : "";
    const std::vector<char> fast = listing_copy;
    const std::string fast_ending = ending;
    use_speed_tricks(false);
    reader_objects::use_reader_speed_tricks(false);
    list_input(flags);
    use_speed_tricks(true);
    reader_objects::use_reader_speed_tricks(true);
    if (listing_copy != fast) fail("the listing without the speed tricks is another");
    if (ending != fast_ending) fail("the listing without the speed tricks ends otherwise");
    if (!flags.all_tracks) return 0;

    // -a in ticks against the listing in ticks, then in the time forms asked, if any.
    FuzzFlags in_ticks = flags;
    in_ticks.time_forms = 0;
    std::vector<char> by_track_ticks = fast;
    if (flags.time_forms != 0) {
        list_input(in_ticks);
        by_track_ticks = listing_copy;
    }
    std::size_t tracks = 0;
    for (std::size_t i = 0; i + 5 <= fast.size(); ++i)
        if ((i == 0 || fast[i - 1] == '\n') && std::memcmp(&fast[i], "MTrk\n", 5) == 0) ++tracks;
    const bool complete = fast_ending == "complete";
    const bool in_child = report.starts_with("Can't deal with format") || tracks > 1000;
    std::string a_report;
    const bool a_complete = list_all_tracks(in_ticks, in_child, a_report);
    const std::vector<char> merged_ticks = listing_copy;
    // -a reads with reader objects: the same again without the speed tricks and the fast ways.
    use_speed_tricks(false);
    reader_objects::use_reader_speed_tricks(false);
    std::string plain_report;
    const bool plain_complete = list_all_tracks(in_ticks, in_child, plain_report);
    use_speed_tricks(true);
    reader_objects::use_reader_speed_tricks(true);
    if (plain_complete != a_complete || plain_report != a_report || listing_copy != merged_ticks)
        fail("-a without the speed tricks lists otherwise");
    auto check_ending = [&](bool listed_whole, const std::string& listed_report) {
        if (listed_whole != complete) fail("-a ends otherwise than the track-by-track listing");
        if (listed_report != report) {
            std::fprintf(stderr, "reports: %s---\n%s", report.c_str(), listed_report.c_str());
            fail("-a reports otherwise than the track-by-track listing");
        }
    };
    check_ending(a_complete, a_report);
    check_merged_ticks(by_track_ticks, merged_ticks);
    // With -w: the same lines and end, and the report's words, then at most " (...)" before its newline.
    std::string where_report;
    if (list_all_tracks(in_ticks, in_child, where_report, true) != a_complete) fail("-a -w ends otherwise than -a");
    if (listing_copy != merged_ticks) fail("-a -w lists other lines than -a");
    const std::size_t words = a_report.empty() ? 0 : a_report.size() - 1;
    const std::string_view added = std::string_view(where_report).substr(std::min(words, where_report.size()));
    if (where_report.compare(0, words, a_report, 0, words) != 0 ||
        !(added == a_report.substr(words) || (added.starts_with(" (") && added.ends_with(")\n")))) {
        std::fprintf(stderr, "reports: %s---\n%s", a_report.c_str(), where_report.c_str());
        fail("-a -w reports otherwise than -a, and where the fault lies");
    }
    if (flags.time_forms == 0) return 0;
    const bool forms_complete = list_all_tracks(flags, in_child, a_report);
    check_ending(forms_complete, a_report);
    check_merged_forms(fast, merged_ticks, listing_copy, flags.time_forms);
    return 0;
}
