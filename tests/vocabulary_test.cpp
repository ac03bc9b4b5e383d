// Every row of the listing's vocabulary both ways: printed by midilist's printers for values
// at the edges of its fields' ranges, in both wordings and with keys as numbers and as names,
// and read back by listmidi's parser to the same event.
#include "listmidi.h"
#include "measures.h"
#include "midilist.h"
#include "output.h"
#include "process.h"
#include "vocabulary.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// What a line must come back as: a channel message's status and data, or a meta or sysex
// event's type and payload.
struct Expected {
    std::string line;  // the printed line, for the failure messages
    EventKind kind;
    std::uint8_t status;
    std::vector<std::uint8_t> bytes;  // channel: the data bytes; meta and sysex: the payload
};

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
    int fd = -1;
};

TEST_F(Vocabulary, EveryRowPrintedAtTheEdgesOfItsFieldsReadsBackToTheSameEvent) {
    std::string listing = "MFile 1 1 96\nMTrk\n";
    std::vector<Expected> expected;
    auto add = [&](EventKind kind, std::uint8_t status, std::vector<std::uint8_t> bytes) {
        const std::string line = take_printed();
        listing += line;
        expected.push_back({line, kind, status, std::move(bytes)});
    };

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
                                const int bytes = value < 0 ? value + 65536 : value;
                                const int msb = bytes >> 7 <= 255 ? bytes >> 7 : 255;
                                add(EventKind::channel, status,
                                    {static_cast<std::uint8_t>(bytes - msb * 128), static_cast<std::uint8_t>(msb)});
                            } else if (kind.field_count == 3) {
                                add(EventKind::channel, status, {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second)});
                            } else {
                                add(EventKind::channel, status, {static_cast<std::uint8_t>(first)});
                            }
                        }
                    }
                }
            }
        }
    }

    // The meta rows of fixed fields, each field at its edges (and between them).
    for (const std::int16_t n : std::initializer_list<std::int16_t>{-32768, -1, 0, 1, 32767}) {
        print_sequence_number(n);
        add(EventKind::meta, 0x00, {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
    for (const std::int32_t tempo : {0, 1, 500000, 0xFFFFFF}) {
        print_tempo(tempo);
        add(EventKind::meta, 0x51, {static_cast<std::uint8_t>(tempo >> 16), static_cast<std::uint8_t>(tempo >> 8), static_cast<std::uint8_t>(tempo)});
    }
    for (const std::int16_t b : std::initializer_list<std::int16_t>{-128, -1, 0, 1, 127}) {
        print_smpte_offset(b, 0, static_cast<std::int16_t>(-b - 1), 1, b);
        add(EventKind::meta, 0x54,
            {static_cast<std::uint8_t>(b), 0, static_cast<std::uint8_t>(-b - 1), 1, static_cast<std::uint8_t>(b)});
        for (const std::int16_t mi : std::initializer_list<std::int16_t>{0, 1}) {
            print_key_signature(b, mi);
            add(EventKind::meta, 0x59, {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(mi)});
        }
    }
    // Every exponent a denominator can print from comes back as the smallest that prints the same.
    for (const std::int16_t nn : std::initializer_list<std::int16_t>{-128, 0, 4, 127}) {
        for (std::int16_t dd = 0; dd <= 16; ++dd) {
            print_time_signature(nn, dd, -128, 127);
            add(EventKind::meta, 0x58, {static_cast<std::uint8_t>(nn), static_cast<std::uint8_t>(dd), 0x80, 0x7F});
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
            add(EventKind::meta, static_cast<std::uint8_t>(type), all);
        }
    }
    print_end_of_track();
    add(EventKind::meta, 0x2F, {});
    print_sequencer_specific(256, all.data());
    add(EventKind::meta, 0x7F, all);
    for (const std::int16_t type : std::initializer_list<std::int16_t>{0x10, 0x20, 0x2E, 0x52, 0x7E, 0x80, 0xFF}) {
        print_meta_other(type, 256, all.data());
        add(EventKind::meta, static_cast<std::uint8_t>(type), all);
    }
    std::vector<std::uint8_t> message = all;
    message.insert(message.begin(), 0xF0);
    message.push_back(0xF7);
    print_sysex(static_cast<std::int32_t>(message.size()), message.data());
    add(EventKind::sysex, 0, message);
    print_sysex_packet(256, all.data());
    std::vector<std::uint8_t> packet = all;
    packet.insert(packet.begin(), 0xF7);  // the packet's status, which the line leaves out
    add(EventKind::sysex, 0, packet);
    listing += "TrkEnd\n";

    read_listing(listing.data(), listing.size());
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        const Expected& x = expected[i];
        SCOPED_TRACE(escaped(x.line));
        ASSERT_EQ(e.kind, x.kind);
        EXPECT_EQ(e.delta, 0u);
        if (e.kind == EventKind::channel) {
            EXPECT_EQ(e.status, x.status);
            EXPECT_EQ(std::vector<std::uint8_t>(e.data, e.data + e.data_length), x.bytes);
            continue;
        }
        if (e.kind == EventKind::meta) {
            EXPECT_EQ(e.status, x.status);
        }
        std::vector<std::uint8_t> payload(payload_bytes.begin() + static_cast<std::ptrdiff_t>(e.offset),
                                          payload_bytes.begin() + static_cast<std::ptrdiff_t>(e.offset + e.length));
        if (e.kind == EventKind::meta && e.status == 0x58) {  // the denominator as the value it prints
            ASSERT_EQ(payload.size(), 4u);
            EXPECT_EQ(denominator_value(payload[1]), denominator_value(x.bytes[1]));
            payload[1] = x.bytes[1];
        }
        EXPECT_EQ(payload, x.bytes);
    }
}

}  // namespace
