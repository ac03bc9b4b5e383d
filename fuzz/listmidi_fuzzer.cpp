// listmidi_fuzzer.cpp: libFuzzer target for listmidi, which reads hostile text. Each input is a
// listing, optionally after one flag byte (listmidi_flags.h); it is read from memory through listmidi's window and
// written by the library's writer object into a memory file. A listing that listmidi takes must give
// a file that the library's reader reads without an error, and that file's listing (by
// midilist's converter, in this process) must come back through listmidi to the same listing:
// the round trip that listmidi guarantees (in seconds, where every tick lasts 2 microseconds
// or more). Its listing in every time form at once must give the same file again, and so must
// its listing of all tracks in one time order. Each listing is read once more without the quick
// readers (listmidi/quick.h), which must write the same file, or refuse it with the same report.
#include "first_pass.h"
#include "listmidi.h"
#include "listmidi_flags.h"
#include <midilist/midifile.h>
#include "midilist.h"
#include "output.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// ---- The run ----
static std::jmp_buf run_end;            // where a failed step comes back to
static bool listing_must_pass = false;  // the listing is midilist's own: listmidi may not refuse it
static int file_fd = -1;                // memory file of the file written
static int listing_fd = -1;             // memory file of the converter's listing
static std::vector<std::uint8_t> file_bytes;  // the file, read back for the reader
static std::size_t file_position = 0;

static int stderr_kept = -1;  // the standard error stream while a report is held (write_file_reporting)

static int report_fd = -1;     // where the standard error stream is held meanwhile
static std::string contents(int fd);

[[noreturn]] static void fail(const char* what) {
    if (stderr_kept >= 0) {  // the report held so far first
        dup2(stderr_kept, 2);
        std::fputs(contents(report_fd).c_str(), stderr);
    }
    std::fprintf(stderr, "listmidi_fuzzer: %s\n", what);
    std::abort();
}

static void fault_of_the_listing() {
    if (listing_must_pass) fail("listmidi refused midilist's listing of a file that listmidi wrote");
    std::longjmp(run_end, 1);
}

static void writer_refused(const char* message) {
    if (stderr_kept >= 0) dup2(stderr_kept, 2);
    std::fprintf(stderr, "listmidi_fuzzer: the writer: %s\n", message);
    fail("the writer refused what listmidi gave it");
}

static void reader_error(const char* message) {
    std::fprintf(stderr, "listmidi_fuzzer: the reader: %s\n", message);
    fail("the reader refused a file that listmidi wrote");
}

[[noreturn]] static void converter_ended(int) { std::longjmp(run_end, 1); }  // a format above 2

static std::string contents(int fd) {
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0) fail("cannot measure a memory file");
    std::string text(static_cast<std::size_t>(size), '\0');
    if (size > 0 && pread(fd, text.data(), text.size(), 0) != size) fail("cannot read a memory file back");
    return text;
}

static void empty(int fd) {
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) fail("cannot empty a memory file");
}

// listmidi on the text, into file_fd; false when it refuses the listing.
static bool write_file_once(const char* text, std::size_t size, const ListmidiFlags& flags) {
    mf_reset();
    data_bytes_raw = flags.raw;
    packets_apart = flags.packets_apart;
    running_status = flags.running;
    empty(file_fd);
    std::FILE* stream = fdopen(dup(file_fd), "w+b");
    if (stream == nullptr) fail("cannot open the memory file");
    output_open_stream(stream);
    scan_open_memory(text, size, flags.small_window ? 64 : scan_window_size);
    const bool passed = setjmp(run_end) == 0;
    if (passed) {
        read_listing();
        output_finish();
    }
    std::fclose(stream);
    return passed;
}

// The same with the quick readers and without them: the same file, or the same report on the
// standard error stream (which is held in a memory file while listmidi runs).

static bool write_file_reporting(const char* text, std::size_t size, const ListmidiFlags& flags, std::string& report) {
    empty(report_fd);
    std::fflush(stderr);
    stderr_kept = dup(2);
    if (stderr_kept < 0 || dup2(report_fd, 2) < 0) fail("cannot hold the standard error stream");
    const bool passed = write_file_once(text, size, flags);
    std::fflush(stderr);
    dup2(stderr_kept, 2);
    close(stderr_kept);
    stderr_kept = -1;
    report = contents(report_fd);
    return passed;
}

static bool write_file(const char* text, std::size_t size, const ListmidiFlags& flags) {
    std::string report, plain_report;
    const bool passed = write_file_reporting(text, size, flags, report);
    const std::string file = contents(file_fd);
    use_quick_readers(false);
    const bool plain_passed = write_file_reporting(text, size, flags, plain_report);
    use_quick_readers(true);
    if (plain_passed != passed || plain_report != report || contents(file_fd) != file) {
        std::fprintf(stderr, "reports: %s---\n%s", report.c_str(), plain_report.c_str());
        fail("listmidi without its quick readers wrote otherwise");
    }
    if (!report.empty()) std::fputs(report.c_str(), stderr);
    return passed;
}

static std::int16_t file_getc() { return file_position < file_bytes.size() ? file_bytes[file_position++] : -1; }

// midilist's listing of the file in file_fd, in the time form of the flags or in those of the
// letters given (with "a", all tracks in one time order), into a string; false when the
// converter ends the run on a file it cannot list (a format above 2).
static bool list_file(const ListmidiFlags& flags, std::string& listing, const char* time_letters = nullptr) {
    const std::string file = contents(file_fd);
    file_bytes.assign(file.begin(), file.end());
    file_position = 0;
    mf_reset();
    reset_converter();
    if (time_letters != nullptr)
        for (const char* letter = time_letters; *letter != '\0'; ++letter) apply_flag(*letter, nullptr);
    else if (flags.time_form != 0)
        apply_flag(flags.time_form, nullptr);
    if (flags.names_verbose) {
        apply_flag('n', nullptr);
        apply_flag('v', nullptr);
    }
    if (flags.fold) apply_flag('f', "20");
    if (flags.packets_apart) apply_flag('m', nullptr);
    install_hooks();
    Mf_on_error = reader_error;
    Mf_getc = file_getc;
    empty(listing_fd);
    listing_open(listing_fd);
    static FirstPass pass{};  // in static storage: a run that ends jumps back past it
    const bool listed = setjmp(run_end) == 0;
    if (listed && all_tracks != 0) {
        if (lseek(file_fd, 0, SEEK_SET) != 0) fail("cannot read the memory file from its start");
        if (list_across_tracks(file_fd) != 0) fail("midilist -a could not list the file that listmidi wrote");
    } else if (listed) {
        // Seconds and bars are of the whole file, whose tempos and signatures a first pass
        // gathers, as midilist's run does.
        if ((time_forms & (seconds_form | bar_form)) != 0) {
            TwoPassInput input{file_fd, 0, static_cast<std::int64_t>(file_bytes.size()), -1, false, false};
            pass = first_pass(input, time_forms, true);
            time_stamps_whole_file(&pass.times);
        }
        mfread();
    }
    time_stamps_whole_file(nullptr);
    first_pass_free(pass);
    if (!listing_flush()) fail("the listing could not be written");
    listing = contents(listing_fd);
    return listed;
}

// Whether every tick of the file in file_bytes lasts at least 2 microseconds, which is where
// listmidi promises to read seconds back to the very ticks: a tempo of 2 * division or more
// (500,000 before the first tempo is), or any SMPTE division. Under shorter ticks a time in
// seconds stands for several ticks, listmidi takes the nearest, and a Tempo line put a few
// ticks early moves every later time by a tick of the new tempo.
static std::int16_t tempo_division = 0;
static bool ticks_long_enough = true;

static void note_division(std::int16_t, std::int16_t, std::int16_t division) { tempo_division = division; }

static void note_tempo(std::int32_t tempo) {
    if (tempo_division > 0 && tempo < 2 * std::int32_t{tempo_division}) ticks_long_enough = false;
}

static bool every_tick_lasts_two_microseconds() {
    file_position = 0;
    mf_reset();
    tempo_division = 0;
    ticks_long_enough = true;
    Mf_on_header = note_division;
    Mf_on_tempo = note_tempo;
    Mf_on_error = reader_error;
    Mf_getc = file_getc;
    mfread();
    return ticks_long_enough;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    file_fd = memfd_create("file", MFD_CLOEXEC);
    listing_fd = memfd_create("listing", MFD_CLOEXEC);
    report_fd = memfd_create("report", MFD_CLOEXEC);
    if (file_fd < 0 || listing_fd < 0 || report_fd < 0) fail("cannot make the memory files");
    listmidi_fail_hook = fault_of_the_listing;
    listmidi_writer_fail_hook = writer_refused;
    end_run_hook = converter_ended;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ListmidiFlags flags = listmidi_flags(data, size);
    const auto* text = reinterpret_cast<const char*>(data + flags.skip);
    listing_must_pass = false;
    if (!write_file(text, size - flags.skip, flags)) return 0;

    std::string first;
    if (!list_file(flags, first)) return 0;
    listing_must_pass = true;
    write_file(first.data(), first.size(), flags);
    std::string second;
    if (!list_file(flags, second)) fail("midilist could not list the file that listmidi wrote of its listing");
    // Measures give every time exactly, and the seconds and bars beside them must agree: the
    // listing in every form at once gives the very file that listmidi wrote.
    const std::string file = contents(file_fd);
    std::string several;
    if (!list_file(flags, several, "bsg")) fail("midilist could not list in every form the file that it listed");
    write_file(several.data(), several.size(), flags);
    if (contents(file_fd) != file) fail("a listing of every time form at once did not give the same file");
    // The listing of all tracks in one time order gives the file of the track-by-track listing
    // in its forms, in every form at once and in the flags' own; it is read through the whole
    // window, which holds the head of every line.
    const char* own = flags.time_form == 0 ? "a" : flags.time_form == 'b' ? "ab" : flags.time_form == 's' ? "as" : "ag";
    std::string all_several, all_own;
    if (!list_file(flags, all_several, "absg") || !list_file(flags, all_own, own))
        fail("midilist -a could not list the file that midilist listed");
    ListmidiFlags whole_window = flags;
    whole_window.small_window = false;
    for (const auto& [all, track_by_track] : {std::pair{&all_several, &several}, std::pair{&all_own, &second}}) {
        write_file(track_by_track->data(), track_by_track->size(), flags);
        const std::string expected = contents(file_fd);
        write_file(all->data(), all->size(), whole_window);
        if (contents(file_fd) != expected) fail("a listing of all tracks in one time order did not give the file of the track-by-track one");
    }
    if (flags.time_form == 's' && !every_tick_lasts_two_microseconds()) return 0;
    if (second != first) fail("a listing of midilist did not come back through listmidi");
    return 0;
}
