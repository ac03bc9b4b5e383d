// listing_fuzzer.cpp: libFuzzer target for the whole listing. Each input is a Standard MIDI
// File, optionally after flag bytes (fuzz_flags.h); it is read from memory by the library's
// reader and decoder and printed by every hook of the converter, as midilist would print it.
// The listing goes through the converter's own output layer into a memory file, which is
// checked after every input. Every input is listed twice, with the speed tricks of speed.h and
// without them, and the two listings, and the ways they end, must be the same.
#include "fuzz_flags.h"
#include "output.h"
#include <midilist/midifile.h>
#include "midilist.h"
#include "speed.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    listing_file = memfd_create("listing", MFD_CLOEXEC);
    if (listing_file < 0) fail("cannot make the memory file");
    listing_open(listing_file);
    end_run_hook = return_from_run;
    return 0;
}

// One listing of the input, into listing_copy, and how it ended into ending.
static void list_input(const FuzzFlags& flags) {
    input_position = 0;
    ending = "complete";
    // What the run sets before mfread, and what the previous run may have changed.
    mf_reset();
    reset_converter();
    for (const std::string& flag : fuzz_flag_arguments(flags)) apply_flag(flag[1], flag.c_str() + 2);
    install_hooks();
    Mf_on_error = print_error_and_return;
    Mf_getc = memory_getc;
    if (ftruncate(listing_file, 0) != 0 || lseek(listing_file, 0, SEEK_SET) != 0) fail("cannot empty the listing");

    if (setjmp(run_end) == 0) mfread();
    if (!listing_flush()) fail("the listing could not be written");
    check_listing();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzFlags flags = fuzz_flags(data, size);
    input_bytes = data + flags.skip;
    input_size = size - flags.skip;

    use_speed_tricks(true);
    list_input(flags);
    const std::vector<char> fast = listing_copy;
    const std::string fast_ending = ending;
    use_speed_tricks(false);
    list_input(flags);
    use_speed_tricks(true);
    if (listing_copy != fast) fail("the listing without the speed tricks is another");
    if (ending != fast_ending) fail("the listing without the speed tricks ends otherwise");
    return 0;
}
