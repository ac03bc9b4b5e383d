// hostile_test.cpp: process-level tests of damaged and hostile inputs. Every run must end with
// the full listing and status 0, or with the listing up to the fault, one documented report
// and status 1: never with a signal, a sanitizer report, a hang or memory out of proportion to
// its input. Also the replay of every input that the fuzzers ever found.
#include "fuzz_flags.h"
#include "process.h"
#include "smf_bytes.h"

#include <gtest/gtest.h>

#include <cctype>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The reports that a run may end with: the reader's messages, and the converter's own for an
// input that fails to read and for a format it refuses. Exactly one line.
bool is_documented_report(const std::string& err) {
    static const char* const fixed[] = {
        "Error: premature EOF\n",
        "Error: expecting MThd\n",
        "Error: expecting MTrk\n",
        "Error: Garbage at end\n",
        "Error: unexpected running status\n",
        "Error: didn't find expected continuation of a sysex\n",
        "Error: malloc error!\n",
        "Error: Input file error\n",
    };
    for (const char* line : fixed)
        if (err == line) return true;
    const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    const std::string bad_byte = "Error: unexpected byte: 0x";
    if (err.size() == bad_byte.size() + 3 && err.starts_with(bad_byte) && is_hex(err[bad_byte.size()]) &&
        is_hex(err[bad_byte.size() + 1]) && err.back() == '\n')
        return true;
    // "Can't deal with format %d files": the format is above 2, so positive.
    const std::string format = "Can't deal with format ", files = " files\n";
    if (!err.starts_with(format) || !err.ends_with(files) || err.size() <= format.size() + files.size()) return false;
    const std::string number = err.substr(format.size(), err.size() - format.size() - files.size());
    return number.size() <= 5 && number.find_first_not_of("0123456789") == std::string::npos && std::stoi(number) > 2;
}

// What every run must show, whatever its input.
void expect_clean_ending(const ProcessResult& r) {
    ASSERT_LT(r.status, 128) << "ended by signal " << r.status - 128 << "\n" << r.err;
    if (r.status == 0) {
        EXPECT_EQ(escaped(r.err), "");
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(is_documented_report(r.err)) << "not one documented report: " << escaped(r.err);
    }
    EXPECT_TRUE(r.out.empty() || r.out.back() == '\n') << "the listing ends inside a line";
}

// ---- A small valid file, annotated: each piece of bytes with the lines it completes ----

struct Piece {
    Bytes bytes;
    std::string lines;  // printed once the piece's last byte has been read
    bool starts_chunk;  // the piece begins with a chunk tag: ending inside its first 4 bytes is clean
};

struct Event {
    Bytes bytes;
    const char* line;
};

// Format 1, two tracks: the meta events of a first track, then the channel messages with
// running status, a sysex and a sequencer-specific event.
const std::vector<Event> song_tracks[2] = {
    {
        {bytes({0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g'}), "0 Meta SeqName \"Song\"\n"},
        {bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}), "0 Tempo 500000\n"},
        {bytes({0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08}), "0 TimeSig 4/4 24 8\n"},
        {bytes({0x00, 0xFF, 0x59, 0x02, 0xFE, 0x00}), "0 KeySig -2 major\n"},
        {end_of_track, "0 Meta TrkEnd\n"},
    },
    {
        {bytes({0x00, 0xC0, 0x05}), "0 PrCh ch=1 p=5\n"},
        {bytes({0x00, 0x90, 0x3C, 0x40}), "0 On ch=1 n=60 v=64\n"},
        {bytes({0x60, 0x3C, 0x00}), "96 On ch=1 n=60 v=0\n"},  // running status
        {bytes({0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7}), "96 SysEx f0 43 12 f7\n"},
        {bytes({0x81, 0x00, 0xB0, 0x07, 0x64}), "224 Par ch=1 c=7 v=100\n"},  // a two-byte delta
        {bytes({0x00, 0xE0, 0x00, 0x40}), "224 Pb ch=1 v=8192\n"},
        {bytes({0x00, 0xFF, 0x7F, 0x02, 0x00, 0x01}), "224 SeqSpec 00 01\n"},
        {end_of_track, "224 Meta TrkEnd\n"},
    },
};

std::vector<Piece> make_song_pieces() {
    std::vector<Piece> pieces = {{header_chunk(1, 2, 96), "MFile 1 2 96\n", true}};
    for (const std::vector<Event>& track : song_tracks) {
        std::uint32_t length = 0;
        for (const Event& e : track) length += static_cast<std::uint32_t>(e.bytes.size());
        pieces.push_back({"MTrk" + be32(length), "MTrk\n", true});
        for (const Event& e : track) pieces.push_back({e.bytes, e.line, false});
        pieces.back().lines += "TrkEnd\n";
    }
    return pieces;
}

const std::vector<Piece> song_pieces = make_song_pieces();

Bytes join_bytes(const std::vector<Piece>& pieces) {
    Bytes out;
    for (const Piece& p : pieces) out += p.bytes;
    return out;
}

const Bytes song = join_bytes(song_pieces);

// The lines of the pieces that lie wholly within the first `length` bytes: what the listing
// holds before the byte at `length` is read.
std::string lines_within(std::size_t length) {
    std::string out;
    std::size_t end = 0;
    for (const Piece& p : song_pieces) {
        end += p.bytes.size();
        if (end > length) break;
        out += p.lines;
    }
    return out;
}

// Whether the input may end after `length` bytes without a fault: at the end of the file, or
// where a chunk tag begins or inside it.
bool ends_cleanly_after(std::size_t length) {
    std::size_t start = 0;
    for (const Piece& p : song_pieces) {
        if (p.starts_chunk && length >= start && length < start + 4) return true;
        start += p.bytes.size();
    }
    return length == start;
}

TEST(HostileInput, TheAnnotatedSongListsWhole) {
    expect_listing({"the song", {}, song, lines_within(song.size()), "", 0});
}

// Each prefix lists the events it holds whole, then ends quietly where a chunk tag begins, or
// reports the premature end anywhere else.
TEST(HostileInput, EveryPrefixListsWhatItHoldsWhole) {
    for (std::size_t length = 0; length <= song.size(); ++length) {
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
        const bool clean = ends_cleanly_after(length);
        expect_listing({"prefix", {}, song.substr(0, length), lines_within(length),
                        clean ? "" : "Error: premature EOF\n", clean ? 0 : 1});
    }
}

// Every other value of one byte of the song. Nothing before that byte changes, so the lines
// completed before it are listed as in the song; after it the run may go any way that ends
// cleanly. One case per position, so that ctest runs them side by side.
class EveryCorruption : public ::testing::TestWithParam<int> {};

TEST_P(EveryCorruption, ListsTheSameUpToTheByteThenEndsCleanly) {
    const auto position = static_cast<std::size_t>(GetParam());
    const std::string before = lines_within(position);
    for (int value = 0; value < 256; ++value) {
        if (value == static_cast<std::uint8_t>(song[position])) continue;
        SCOPED_TRACE("byte " + std::to_string(position) + " set to " + std::to_string(value));
        Bytes damaged = song;
        damaged[position] = static_cast<char>(value);
        ProcessOptions options;
        options.stdin_fd = memory_file(damaged);
        const ProcessResult r = run_process(MIDILIST_BIN, {}, "/", "", options);
        close(options.stdin_fd);
        expect_clean_ending(r);
        EXPECT_EQ(escaped(r.out.substr(0, before.size())), escaped(before));
    }
}
// Each case is named after its byte and the line of the piece that holds it ("byte_12_MTrk").
std::string name_of_byte(const ::testing::TestParamInfo<int>& param) {
    std::size_t start = 0;
    std::string line;
    for (const Piece& p : song_pieces) {
        if (static_cast<std::size_t>(param.param) < start + p.bytes.size()) {
            line = p.lines.substr(0, p.lines.find('\n'));
            break;
        }
        start += p.bytes.size();
    }
    std::string name = "byte_" + std::to_string(param.param) + "_";
    for (const char c : line) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}
INSTANTIATE_TEST_SUITE_P(SongBytes, EveryCorruption, ::testing::Range(0, static_cast<int>(song.size())), name_of_byte);

// ---- Hostile fields, each with its exact ending ----

const Bytes one_track_header = header_chunk(0, 1, 96);

class Hostile : public ::testing::TestWithParam<ListingCase> {};
TEST_P(Hostile, EndsAsDocumented) { expect_listing(GetParam()); }

const ListingCase quantity_cases[] = {
    {"a delta time of five bytes keeps its low 32 bits: -1", {},
     one_track_header + track_chunk(bytes({0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 0x05})),
     "MFile 0 1 96\nMTrk\n-1 PrCh ch=1 p=5\nTrkEnd\n", "", 0},
    {"a delta time of eight bytes, seven of them zero groups", {},
     one_track_header + track_chunk(bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0xC0, 0x05})),
     "MFile 0 1 96\nMTrk\n1 PrCh ch=1 p=5\nTrkEnd\n", "", 0},
    {"a delta time of a thousand bytes", {},
     one_track_header + track_chunk(Bytes(999, '\x80') + bytes({0x05, 0xC0, 0x05})),
     "MFile 0 1 96\nMTrk\n5 PrCh ch=1 p=5\nTrkEnd\n", "", 0},
    {"a delta time that never ends", {}, one_track_header + "MTrk" + be32(100) + Bytes(100, '\xFF'),
     "MFile 0 1 96\nMTrk\n", "Error: premature EOF\n", 1},
    {"a meta length of five bytes, 0x7FFFFFFF, reads to the end of the input", {},
     one_track_header + track_chunk(bytes({0x00, 0xFF, 0x01, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'})),
     "MFile 0 1 96\nMTrk\n", "Error: premature EOF\n", 1},
    {"a meta length of five bytes, -1 in 32 bits, reads no payload", {},
     one_track_header + track_chunk(bytes({0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}) + end_of_track),
     "MFile 0 1 96\nMTrk\n0 Meta Text \"\"\n0 Meta TrkEnd\nTrkEnd\n", "", 0},
    // The count to read down to, bytes left minus the length, wraps in 32 bits: far below.
    {"a sysex length of five bytes, -2147483648, reads to the end of the input", {},
     one_track_header + track_chunk(bytes({0x00, 0xF0, 0x88, 0x80, 0x80, 0x80, 0x00}) + end_of_track),
     "MFile 0 1 96\nMTrk\n", "Error: premature EOF\n", 1},
};
INSTANTIATE_TEST_SUITE_P(Quantities, Hostile, ::testing::ValuesIn(quantity_cases));

const ListingCase length_cases[] = {
    {"a track length of 0x7FFFFFFF reads events to the end of the input", {},
     one_track_header + "MTrk" + be32(0x7FFFFFFF) + end_of_track, "MFile 0 1 96\nMTrk\n0 Meta TrkEnd\n",
     "Error: premature EOF\n", 1},
    {"a track length of 0xFFFFFFFF is negative: no events, and they are read as the next tag", {},
     one_track_header + "MTrk" + be32(0xFFFFFFFF) + end_of_track, "MFile 0 1 96\nMTrk\nTrkEnd\n",
     "Error: Garbage at end\n", 1},
    {"a header length of 0x7FFFFFFF skips to the end of the input", {},
     header_chunk(0, 1, 96, 0x7FFFFFFF) + track_chunk(end_of_track), "MFile 0 1 96\n", "Error: premature EOF\n", 1},
    {"a header length of 0xFFFFFFFF skips nothing", {}, header_chunk(0, 1, 96, 0xFFFFFFFF) + track_chunk(end_of_track),
     "MFile 0 1 96\nMTrk\n0 Meta TrkEnd\nTrkEnd\n", "", 0},
    {"a meta length larger than the file", {},
     one_track_header + track_chunk(bytes({0x00, 0xFF, 0x01, 0x40, 'a', 'b', 'c'})), "MFile 0 1 96\nMTrk\n",
     "Error: premature EOF\n", 1},
    {"a sysex length larger than the file", {},
     one_track_header + track_chunk(bytes({0x00, 0xF0, 0x83, 0xFF, 0xFF, 0x7F, 0x43})), "MFile 0 1 96\nMTrk\n",
     "Error: premature EOF\n", 1},
    {"a track count of 1 and three tracks: the count goes negative, all are listed", {},
     one_track_header + track_chunk(end_of_track) + track_chunk(end_of_track) + track_chunk(end_of_track),
     "MFile 0 1 96\nMTrk\n0 Meta TrkEnd\nTrkEnd\nMTrk\n0 Meta TrkEnd\nTrkEnd\nMTrk\n0 Meta TrkEnd\nTrkEnd\n", "", 0},
    {"after the count has gone negative, an error is garbage", {},
     one_track_header + track_chunk(end_of_track) + track_chunk(bytes({0x00, 0xF4})),
     "MFile 0 1 96\nMTrk\n0 Meta TrkEnd\nTrkEnd\nMTrk\n", "Error: Garbage at end\n", 1},
    {"a count of -32767 wraps to 32767 at the second track end", {},
     header_chunk(0, 0x8001, 96) + track_chunk(end_of_track) + track_chunk(end_of_track) + "MTrx",
     "MFile 0 -32767 96\nMTrk\n0 Meta TrkEnd\nTrkEnd\nMTrk\n0 Meta TrkEnd\nTrkEnd\n", "Error: expecting MTrk\n", 1},
};
INSTANTIATE_TEST_SUITE_P(Lengths, Hostile, ::testing::ValuesIn(length_cases));

// 65,535 empty track chunks: the count field reads -1, and every chunk is listed.
TEST(HostileInput, SixtyFiveThousandEmptyTracks) {
    Bytes input = header_chunk(1, 0xFFFF, 96);
    std::string listing = "MFile 1 -1 96\n";
    for (int i = 0; i < 65535; ++i) {
        input += "MTrk" + be32(0);
        listing += "MTrk\nTrkEnd\n";
    }
    const ProcessResult r = run_midilist_on({}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(escaped(r.err), "");
    EXPECT_TRUE(r.out == listing) << "the listing differs; it has " << r.out.size() << " bytes";
}

// ---- Memory in proportion to the input ----

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;  // its shadow memory needs a huge address space
#else
constexpr bool under_address_sanitizer = false;
#endif

Bytes vlq(std::uint32_t value) {
    Bytes out(1, static_cast<char>(value & 0x7F));
    while ((value >>= 7) != 0) out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return out;
}

// midilist on `input` as a named file, with the arguments after its name, in an address space
// of `limit` bytes (none under AddressSanitizer).
ProcessResult run_limited(const Bytes& input, const std::vector<std::string>& more_args, std::uint64_t limit) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/input.mid", input);
    std::vector<std::string> args = {"input.mid"};
    args.insert(args.end(), more_args.begin(), more_args.end());
    ProcessOptions options;
    if (!under_address_sanitizer) options.address_space = limit;
    ProcessResult r = run_process(MIDILIST_BIN, args, dir, "", options);
    remove_tree(dir);
    return r;
}

constexpr std::uint64_t megabyte = 1 << 20;

// A length field that claims 0x0FFFFFFF bytes in a file of a few: the payload buffer grows
// only with the bytes read, so 64 MB of address space are plenty; a buffer allocated to the
// claimed length would fail and report "malloc error!" instead.
const ListingCase claim_cases[] = {
    {"a sysex", {}, one_track_header + track_chunk(bytes({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0x43, 0x12})),
     "MFile 0 1 96\nMTrk\n", "Error: premature EOF\n", 1},
    {"an F7 packet", {}, one_track_header + track_chunk(bytes({0x00, 0xF7, 0xFF, 0xFF, 0xFF, 0x7F, 0x43, 0x12})),
     "MFile 0 1 96\nMTrk\n", "Error: premature EOF\n", 1},
    {"a meta event", {}, one_track_header + track_chunk(bytes({0x00, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0x43})),
     "MFile 0 1 96\nMTrk\n", "Error: premature EOF\n", 1},
    {"the packet that continues a sysex", {},
     one_track_header + track_chunk(bytes({0x00, 0xF0, 0x01, 0x43, 0x00, 0xF7, 0xFF, 0xFF, 0xFF, 0x7F, 0x12})),
     "MFile 0 1 96\nMTrk\n", "Error: premature EOF\n", 1},
    {"a track chunk", {}, one_track_header + "MTrk" + be32(0x7FFFFFFF) + bytes({0x00, 0xC0}),
     "MFile 0 1 96\nMTrk\n", "Error: premature EOF\n", 1},
};

class LengthClaimInSmallMemory : public ::testing::TestWithParam<ListingCase> {};

TEST_P(LengthClaimInSmallMemory, AllocatesNothingAheadOfTheBytesRead) {
    const ListingCase& c = GetParam();
    const ProcessResult r = run_limited(c.input, {}, 64 * megabyte);
    EXPECT_EQ(escaped(r.out), escaped(c.out));
    EXPECT_EQ(escaped(r.err), escaped(c.err));
    EXPECT_EQ(r.status, c.status);
}
INSTANTIATE_TEST_SUITE_P(Claims, LengthClaimInSmallMemory, ::testing::ValuesIn(claim_cases));

// One track with a sysex of `payload` bytes after its F0 (0x11 each, the last one 0xF7).
Bytes big_sysex_file(std::uint32_t payload) {
    const Bytes events = bytes({0x00, 0xF0}) + vlq(payload) + Bytes(payload - 1, '\x11') + bytes({0xF7}) + end_of_track;
    return one_track_header + track_chunk(events);
}

constexpr std::uint32_t big_payload = 64 * megabyte;

// Its one listing line of 192 MB goes to /dev/null; the run needs the buffer's blocks (the
// last one doubled from the one before) and no more.
TEST(HostileInput, ASysexOf64MegabytesIsListedInProportionateMemory) {
    const ProcessResult r = run_limited(big_sysex_file(big_payload), {"/dev/null"}, 512 * megabyte);
    EXPECT_EQ(escaped(r.out), "");
    EXPECT_EQ(escaped(r.err), "");
    EXPECT_EQ(r.status, 0);
    if (!under_address_sanitizer) {
        EXPECT_LT(r.max_rss_kb * 1024, 3 * std::int64_t{big_payload});
    }
}

TEST(HostileInput, ASysexOf64MegabytesCutShortIsAPrematureEnd) {
    const Bytes whole = big_sysex_file(big_payload);
    const ProcessResult r = run_limited(whole.substr(0, whole.size() - 10), {}, 512 * megabyte);
    EXPECT_EQ(escaped(r.out), escaped("MFile 0 1 96\nMTrk\n"));
    EXPECT_EQ(escaped(r.err), escaped("Error: premature EOF\n"));
    EXPECT_EQ(r.status, 1);
    if (!under_address_sanitizer) {
        EXPECT_LT(r.max_rss_kb * 1024, 3 * std::int64_t{big_payload});
    }
}

// ---- Reads that fail ----

// Bytes of this process's memory that end where an unreadable page begins. Standard input on
// /proc/self/mem, placed at them, reads them and then fails (EIO) at the next read: an input
// whose reading breaks down after a given point. The page after them maps an empty file, so
// no other mapping can take its place.
class BrokenInput {
  public:
    explicit BrokenInput(const Bytes& content) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t readable = (content.size() / page + 1) * page;
        size_ = readable + page;
        base_ = static_cast<char*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        guard_ = memfd_create("unreadable", MFD_CLOEXEC);
        if (base_ == MAP_FAILED || guard_ < 0 ||
            mmap(base_ + readable, page, PROT_READ, MAP_SHARED | MAP_FIXED, guard_, 0) == MAP_FAILED)
            return;
        char* start = base_ + readable - content.size();
        std::memcpy(start, content.data(), content.size());
        fd_ = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0 && lseek(fd_, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(start)), SEEK_SET) < 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~BrokenInput() {
        if (fd_ >= 0) close(fd_);
        if (guard_ >= 0) close(guard_);
        if (base_ != MAP_FAILED) munmap(base_, size_);
    }
    BrokenInput(const BrokenInput&) = delete;
    BrokenInput& operator=(const BrokenInput&) = delete;
    int fd() const { return fd_; }

  private:
    char* base_ = static_cast<char*>(MAP_FAILED);
    std::size_t size_ = 0;
    int guard_ = -1;
    int fd_ = -1;
};

// The failure is reported where it happens, whatever the header announced, and ends the run:
// it is never taken for the end of the file.
const ListingCase read_failure_cases[] = {
    {"before the first byte", {}, "", "", "Error: Input file error\n", 1},
    {"inside the header", {}, "MThd" + be32(6), "", "Error: Input file error\n", 1},
    {"where the first track is due", {}, header_chunk(0, 1, 96), "MFile 0 1 96\n", "Error: Input file error\n", 1},
    {"after a header of no tracks, where garbage would be reported", {}, header_chunk(0, 0, 96), "MFile 0 0 96\n",
     "Error: Input file error\n", 1},
    {"inside a track", {}, one_track_header + "MTrk" + be32(12) + bytes({0x00, 0x90, 0x3C, 0x40}),
     "MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\n", "Error: Input file error\n", 1},
    {"after the whole song", {}, song, lines_within(song.size()), "Error: Input file error\n", 1},
};

class ReadFailure : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ReadFailure, IsReportedThereAndEndsTheRun) {
    const ListingCase& c = GetParam();
    const BrokenInput input(c.input);
    ASSERT_GE(input.fd(), 0) << "cannot set up the failing input";
    const std::string dir = make_temp_dir();
    ProcessOptions options;
    options.stdin_fd = input.fd();
    const ProcessResult r = run_process(MIDILIST_BIN, c.args, dir, "", options);
    remove_tree(dir);
    EXPECT_EQ(escaped(r.out), escaped(c.out));
    EXPECT_EQ(escaped(r.err), escaped(c.err));
    EXPECT_EQ(r.status, c.status);
}
INSTANTIATE_TEST_SUITE_P(Reads, ReadFailure, ::testing::ValuesIn(read_failure_cases));

// /proc/self/mem named as the input opens, and its first read fails.
TEST(HostileInput, ProcSelfMemAsInputIsAnInputError) {
    const ProcessResult r = run_process(MIDILIST_BIN, {"/proc/self/mem"}, "/", "");
    EXPECT_EQ(escaped(r.out), "");
    EXPECT_EQ(escaped(r.err), escaped("Error: Input file error\n"));
    EXPECT_EQ(r.status, 1);
}

// With -a, an input that cannot be read at an offset is copied as it is read: an endless stream
// that is no MIDI file ends at once, as without -a, and fills no disk.
TEST(HostileInput, AnEndlessStreamThatIsNoMidiFileEndsTheMergedListingAtOnce) {
    for (const char* device : {"/dev/zero", "/dev/urandom"}) {
        const ProcessResult r = run_process(MIDILIST_BIN, {"-a"}, "/", device);
        EXPECT_EQ(escaped(r.out), "") << device;
        EXPECT_EQ(escaped(r.err), escaped("Error: expecting MThd\n")) << device;
        EXPECT_EQ(r.status, 1) << device;
    }
}

// ---- The inputs that the fuzzers found ----

// Each input of fuzz/regressions/listing replays with the flags its first byte chooses, and
// must end as any input must.
TEST(FuzzRegressions, EveryListingInputEndsCleanly) {
    const std::vector<std::string> files = files_below(MIDILIST_FUZZ_REGRESSIONS "/listing");
    ASSERT_FALSE(files.empty()) << "no inputs in " MIDILIST_FUZZ_REGRESSIONS "/listing";
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const Bytes input = read_file(file);
        const FuzzFlags flags = fuzz_flags(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        expect_clean_ending(run_midilist_on(fuzz_flag_arguments(flags), input.substr(flags.skip)));
    }
}

}  // namespace
