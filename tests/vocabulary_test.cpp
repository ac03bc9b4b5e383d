// Every row of the listing's vocabulary both ways: printed by midilist's printers for values
// at the edges of its fields' ranges, in both wordings and with keys as numbers and as names,
// and read back by listmidi's parser into the same event of the file it writes. With -x every
// row comes back; without it, a row that holds a data byte above 127 is refused, naming the
// field, the value and the range, and every other row comes back.
#include "listmidi.h"
#include "measures.h"
#include <midilist/midifile.h>
#include "midilist.h"
#include "output.h"
#include "process.h"
#include "smf_bytes.h"
#include "vocabulary.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A line as printed, and the event that must come back for it, as the file holds it after its
// delta time of 0.
struct Expected {
    std::string line;
    Bytes event;
    bool raw;           // it holds a channel data byte above 127: only -x takes it
    std::string shape;  // channel rows: the row, the wording and the way keys are printed
};

// A variable-length quantity, most significant group first.
Bytes vlq(std::uint32_t value) {
    Bytes out(1, static_cast<char>(value & 0x7F));
    while ((value >>= 7) != 0) out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return out;
}

Bytes byte_string(const std::vector<std::uint8_t>& values) { return Bytes(values.begin(), values.end()); }

Bytes meta(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
    return bytes({0xFF, type}) + vlq(static_cast<std::uint32_t>(payload.size())) + byte_string(payload);
}

// The printer of each channel row, by its status nibble.
void print_channel(std::uint8_t code, std::int16_t channel, std::int16_t first, std::int16_t second) {
    switch (code) {
        case 0x90: print_note_on(channel, first, second); break;
        case 0x80: print_note_off(channel, first, second); break;
        case 0xA0: print_key_pressure(channel, first, second); break;
        case 0xB0: print_controller(channel, first, second); break;
        case 0xE0: print_pitch_bend(channel, first, second); break;
        case 0xC0: print_program(channel, first); break;
        case 0xD0: print_channel_pressure(channel, first); break;
        default: FAIL() << "no printer for the row " << int{code};
    }
}

// The file that listmidi writes for the listing, with -x or without, read in this process
// from memory into a memory file.
Bytes file_of(const std::string& listing, bool raw) {
    mf_reset();
    data_bytes_raw = raw;
    packets_apart = false;
    std::FILE* stream = fdopen(memfd_create("file", 0), "w+b");
    output_open_stream(stream);
    scan_open_memory(listing.data(), listing.size());
    read_listing();
    output_finish();
    std::fflush(stream);
    const off_t size = lseek(fileno(stream), 0, SEEK_END);
    Bytes file(static_cast<std::size_t>(size), '\0');
    EXPECT_EQ(pread(fileno(stream), file.data(), file.size(), 0), size);
    std::fclose(stream);
    return file;
}

// The events of the expected rows, each after its delta time 0, must be the file's track, in
// order; a mismatch names the line.
void expect_events(const Bytes& file, const std::vector<Expected>& rows, bool raw) {
    const std::size_t head = 14 + 8;  // the header chunk, the track's tag and length
    ASSERT_GE(file.size(), head);
    std::size_t at = head;
    for (const Expected& row : rows) {
        if (row.raw && !raw) continue;
        SCOPED_TRACE(escaped(row.line));
        const Bytes event = bytes({0x00}) + row.event;
        ASSERT_EQ(escaped(file.substr(at, event.size())), escaped(event));
        at += event.size();
    }
    EXPECT_EQ(escaped(file.substr(at)), escaped(bytes({0x00, 0xFF, 0x2F, 0x00})));  // the writer's end of track
}

class Vocabulary : public ::testing::Test {
  protected:
    void SetUp() override {
        fd = memfd_create("listing", 0);
        ASSERT_GE(fd, 0);
        listing_open(fd);
        reset_converter();
        Mf_current_time = 0;
    }
    void TearDown() override {
        listing_open(-1);
        ::close(fd);
        reset_converter();
        data_bytes_raw = false;
    }
    // The listing printed since the last call.
    std::string take_printed() {
        EXPECT_TRUE(listing_flush());
        const off_t size = lseek(fd, 0, SEEK_END);
        std::string text(static_cast<std::size_t>(size), '\0');
        EXPECT_EQ(pread(fd, text.data(), text.size(), 0), size);
        EXPECT_EQ(ftruncate(fd, 0), 0);
        EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
        return text;
    }
    // Every row at the edges of its fields, printed by midilist, with the events they stand for.
    std::vector<Expected> print_every_row();
    int fd = -1;
};

std::vector<Expected> Vocabulary::print_every_row() {
    std::vector<Expected> expected;
    std::string shape;
    auto add = [&](Bytes event, bool raw = false) { expected.push_back({take_printed(), std::move(event), raw, shape}); };

    // Every pitch class (as the first value, a key in the note lines) and the edges of a byte.
    const std::int16_t first_values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 59, 60, 127, 128, 255};
    const std::int16_t data_edges[] = {0, 1, 127, 128, 255};
    const std::int16_t channel_edges[] = {0, 9, 15};
    for (const Wording wording : {short_wording, verbose_wording}) {
        for (const bool names : {false, true}) {
            reset_converter();
            if (wording == verbose_wording) apply_flag('v', nullptr);
            if (names) apply_flag('n', nullptr);
            for (const LineKind& kind : channel_line_kinds) {
                shape = std::string(kind.keyword[wording]) + (wording == verbose_wording ? ", verbose" : ", short") +
                        (names ? ", keys as names" : "");
                for (const std::int16_t channel : channel_edges) {
                    for (const std::int16_t first : first_values) {
                        for (const std::int16_t second : data_edges) {
                            if (kind.field_count == 2 && kind.fields[1].kind != FieldKind::bend && second != 0) continue;
                            print_channel(kind.code, channel, first, second);
                            const auto status = static_cast<std::uint8_t>(kind.code | channel);
                            if (kind.fields[1].kind == FieldKind::bend) {
                                // The value printed is msb x 128 + lsb in 16 bits; what comes back is
                                // a pair of bytes that prints the same value.
                                const int value = static_cast<std::int16_t>(second * 128 + first);
                                const int word = value < 0 ? value + 65536 : value;
                                const int msb = word >> 7 <= 255 ? word >> 7 : 255;
                                add(bytes({status, word - msb * 128, msb}), value < 0 || value > 16383);
                            } else if (kind.field_count == 3) {
                                add(bytes({status, first, second}), first > 127 || second > 127);
                            } else {
                                add(bytes({status, first}), first > 127);
                            }
                        }
                    }
                }
            }
        }
    }

    // The meta rows of fixed fields, each field at its edges (and between them).
    shape.clear();
    for (const std::int16_t n : std::initializer_list<std::int16_t>{-32768, -1, 0, 1, 32767}) {
        print_sequence_number(n);
        add(meta(0x00, {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}));
    }
    for (const std::int32_t tempo : {0, 1, 500000, 0xFFFFFF}) {
        print_tempo(tempo);
        add(meta(0x51, {static_cast<std::uint8_t>(tempo >> 16), static_cast<std::uint8_t>(tempo >> 8), static_cast<std::uint8_t>(tempo)}));
    }
    for (const std::int16_t b : std::initializer_list<std::int16_t>{-128, -1, 0, 1, 127}) {
        print_smpte_offset(b, 0, static_cast<std::int16_t>(-b - 1), 1, b);
        add(meta(0x54, {static_cast<std::uint8_t>(b), 0, static_cast<std::uint8_t>(-b - 1), 1, static_cast<std::uint8_t>(b)}));
        for (const std::int16_t mi : std::initializer_list<std::int16_t>{0, 1}) {
            print_key_signature(b, mi);
            add(meta(0x59, {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(mi)}));
        }
    }
    // Every exponent a denominator can print from comes back as the smallest that prints the same.
    for (const std::int16_t nn : std::initializer_list<std::int16_t>{-128, 0, 4, 127}) {
        for (std::int16_t dd = 0; dd <= 16; ++dd) {
            print_time_signature(nn, dd, -128, 127);
            const std::int16_t d = denominator_value(dd);
            std::uint8_t smallest = 0;
            while (denominator_value(smallest) != d) ++smallest;
            add(meta(0x58, {static_cast<std::uint8_t>(nn), smallest, 0x80, 0x7F}));
        }
    }

    // The rows of payloads, with every byte value: texts by label and by type, and hex bytes.
    std::vector<std::uint8_t> all(256);
    for (int c = 0; c < 256; ++c) all[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c);
    reset_converter();
    for (int track = 1; track <= 2; ++track) {  // type 3 is the sequence name in the first track only
        print_track_start();
        take_printed();
        for (std::int16_t type = 1; type <= 15; ++type) {
            print_text_meta(type, 256, all.data());
            add(meta(static_cast<std::uint8_t>(type), all));
        }
    }
    print_end_of_track();
    const Bytes end_of_track_event = meta(0x2F, {});
    add(end_of_track_event);
    print_sequencer_specific(256, all.data());
    add(meta(0x7F, all));
    for (const std::int16_t type : std::initializer_list<std::int16_t>{0x10, 0x20, 0x2E, 0x52, 0x7E, 0x80, 0xFF}) {
        print_meta_other(type, 256, all.data());
        add(meta(static_cast<std::uint8_t>(type), all));
    }
    std::vector<std::uint8_t> message = all;
    message.insert(message.begin(), 0xF0);
    message.push_back(0xF7);
    print_sysex(static_cast<std::int32_t>(message.size()), message.data());
    add(bytes({0xF0}) + vlq(257) + byte_string(all) + bytes({0xF7}));
    print_sysex_packet(256, all.data());
    add(bytes({0xF7}) + vlq(256) + byte_string(all));
    return expected;
}

std::string listing_of(const std::vector<Expected>& rows, bool raw) {
    std::string listing = "MFile 1 1 96\nMTrk\n";
    for (const Expected& row : rows)
        if (raw || !row.raw) listing += row.line;
    return listing + "TrkEnd\n";
}

TEST_F(Vocabulary, EveryRowPrintedAtTheEdgesOfItsFieldsReadsBackToTheSameEvent) {
    const std::vector<Expected> rows = print_every_row();
    for (const bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "with -x: every row" : "without -x: the rows without a data byte above 127");
        expect_events(file_of(listing_of(rows, raw), raw), rows, raw);
    }
}

// Without -x, the first row of each kind, wording and way of printing keys that holds a data
// byte above 127 is refused with its field, its value and the range, which -x widens.
TEST_F(Vocabulary, ARowWithADataByteAbove127IsRefusedWithoutX) {
    const std::vector<Expected> rows = print_every_row();
    std::set<std::string> seen;
    for (const Expected& row : rows) {
        if (!row.raw || !seen.insert(row.shape).second) continue;
        SCOPED_TRACE(escaped(row.line));
        const std::string listing = "MFile 1 1 96\nMTrk\n" + row.line + "TrkEnd\n";
        EXPECT_EXIT(file_of(listing, false), ::testing::ExitedWithCode(1),
                    "^listmidi: line 3: [a-z]+=[^ ]+ (is key [0-9]+, )?out of range (0\\.\\.127|0\\.\\.16383) "
                    "\\((0\\.\\.255|-32768\\.\\.32767) with -x\\)\n$");
    }
    EXPECT_EQ(seen.size(), 28u);  // the seven rows in two wordings, keys as numbers and as names
}

}  // namespace
