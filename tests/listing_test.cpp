// Tests of the listing's output layer: the decimal writers and the channel lines against
// snprintf, the measure prefixes against their arithmetic, and the buffer's handling of long
// and failing writes.
#include "measures.h"
#include "midilist.h"
#include "output.h"
#include "process.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

// Captures the listing in a temporary file for the duration of a test.
class Listing : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_temp_dir();
        fd = ::open((dir + "/listing").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        listing_open(fd);
    }
    void TearDown() override {
        listing_flush();
        listing_open(-1);
        ::close(fd);
        remove_tree(dir);
    }
    std::string written() {
        EXPECT_TRUE(listing_flush());
        return read_file(dir + "/listing");
    }
    std::string dir;
    int fd = -1;
};

// Empty when the texts are equal; otherwise both texts around their first difference.
std::string around_first_difference(const std::string& got, const std::string& expected) {
    if (got == expected) return "";
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    const std::size_t from = at < 40 ? 0 : at - 40;
    return "at byte " + std::to_string(at) + ": got \"" + escaped(got.substr(from, 80)) + "\", expected \"" +
           escaped(expected.substr(from, 80)) + "\"";
}

template <typename... Args>
std::string c_format(const char* format, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// The writers the channel lines and times use, over every 16-bit value and 32-bit values at
// the edges of their digit groups.
TEST(DecimalWriters, WriteEveryValueAsSnprintfDoes) {
    char text[32];
    for (int v = INT16_MIN; v <= INT16_MAX; ++v) {
        char* end = put_int16(text, static_cast<std::int16_t>(v));
        ASSERT_EQ(std::string(text, static_cast<std::size_t>(end - text)), std::to_string(v));
    }
    std::vector<std::uint32_t> values = {UINT32_MAX, UINT32_MAX - 1};
    for (std::uint32_t p = 1; p <= 1000000000; p *= 10)
        for (const std::uint32_t v : {p - 1, p, p + 1, 2 * p - 1, 4 * p}) values.push_back(v);
    for (const std::uint32_t v : values) {
        char* end = put_uint32(text, v);
        ASSERT_EQ(std::string(text, static_cast<std::size_t>(end - text)), std::to_string(v));
    }
    std::mt19937_64 random(20261221);
    std::vector<long> longs = {0L, -1L, 1920L, 99999999L, 100000000L, INT32_MAX, INT32_MIN, 4294967295L, 4294967296L,
                               -4294967295L, LONG_MAX, LONG_MIN};
    for (int i = 0; i < 20000; ++i) longs.push_back(i % 2 != 0 ? static_cast<long>(random()) : static_cast<std::int32_t>(random()));
    for (const long v : longs) {
        char* end = put_signed(text, v);
        ASSERT_EQ(std::string(text, static_cast<std::size_t>(end - text)), std::to_string(v));
    }
}

// The fourteen formats of the channel lines as they must print: each takes the one way of a
// channel line (prefix, head, values, end), and must give what snprintf gives with the format.
const char* const short_set[7] = {"On ch=%d n=%s v=%d\n", "Off ch=%d n=%s v=%d\n", "PoPr ch=%d n=%s v=%d\n",
                                  "Par ch=%d c=%d v=%d\n", "Pb ch=%d v=%d\n", "PrCh ch=%d p=%d\n", "ChPr ch=%d v=%d\n"};
const char* const verbose_set[7] = {"On ch=%d note=%s vol=%d\n", "Off ch=%d note=%s vol=%d\n",
                                    "PolyPr ch=%d note=%s val=%d\n", "Param ch=%d con=%d val=%d\n",
                                    "Pb ch=%d val=%d\n", "ProgCh ch=%d prog=%d\n", "ChanPr ch=%d val=%d\n"};

// Every channel line for every channel a hook can be handed, keys, values and times at their
// edges, with numbers and ticks and with names and measure times, in both wordings.
TEST_F(Listing, ChannelLinesOfBothWordingsMatchTheirFormats) {
    static const char* const names[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
    auto key_text = [](int key, bool as_name) {
        if (!as_name || key < 0) return std::to_string(key);
        return names[key % 12] + std::to_string(key / 12);
    };
    const std::int16_t channels[] = {0, 1, 9, 15, 16, -1, 300};
    const std::int16_t numbers[] = {0, 1, 9, 10, 59, 60, 99, 100, 127, 128, 255, 256, 999, 1000, 9999, 32767, -1, -32768};
    const std::int32_t times[] = {0, 7, 9999, 10000, 99999999, 100000000, INT32_MAX, -1, INT32_MIN};
    auto prefix = [](std::int32_t time) {
        if (time_forms == 0) return std::to_string(time) + " ";
        const MeasureTime m = measure_time_of(listing_times.measures, time);
        return std::to_string(m.measure) + ":" + std::to_string(m.beat) + ":" + std::to_string(m.tick) + " ";
    };
    std::string expected;
    // Three rounds: more than the listing's buffer holds, so that lines meet its end.
    for (int round = 0; round < 3; ++round) {
        for (const auto* set : {short_set, verbose_set}) {
            for (const bool names_flag : {false, true}) {
                reset_converter();
                if (set == verbose_set) apply_flag('v', nullptr);
                if (names_flag) {
                    apply_flag('n', nullptr);
                    apply_flag('b', nullptr);  // with names, times as measure:beat:tick
                }
                for (const std::int16_t channel : channels) {
                    for (const std::int16_t n : numbers) {
                        Mf_current_time = times[static_cast<std::size_t>(n + channel) % std::size(times)];
                        const std::string at = prefix(Mf_current_time);
                        const std::int16_t v = static_cast<std::int16_t>(127 - n);
                        const int ch = channel + 1;
                        const std::string key = key_text(n, names_flag);
                        print_note_on(channel, n, v);
                        print_note_off(channel, n, v);
                        print_key_pressure(channel, n, v);
                        print_controller(channel, n, v);
                        print_pitch_bend(channel, n, v);  // lsb, msb: msb * 128 + lsb in 16 bits
                        print_program(channel, n);
                        print_channel_pressure(channel, n);
                        const std::int16_t bend = static_cast<std::int16_t>(v * 128 + n);
                        for (const std::string& line :
                             {c_format(set[0], ch, key.c_str(), v), c_format(set[1], ch, key.c_str(), v),
                              c_format(set[2], ch, key.c_str(), v), c_format(set[3], ch, n, v),
                              c_format(set[4], ch, bend), c_format(set[5], ch, n), c_format(set[6], ch, n)})
                            expected += at + line;
                    }
                }
            }
        }
    }
    reset_converter();
    Mf_current_time = 0;
    EXPECT_EQ(around_first_difference(written(), expected), "");
}

// The printers write each line at the time they are given, whatever the library's current
// time (which only the hooks read), and leave it as it was: -a calls them with the times of
// its readers' events.
TEST_F(Listing, PrintersWriteTheTimeTheyAreGiven) {
    reset_converter();
    Mf_current_time = 5555;
    const std::uint8_t bytes[] = {0xF0, 0x01, 0xF7};
    write_note_on<false>(0, 0, 60, 64);
    write_note_off<false>(7, 1, 60, 0);
    write_key_pressure<false>(9999, 2, 61, 3);
    write_controller<false>(10000, 3, 7, 100);
    write_pitch_bend<false>(123456, 4, 0, 64);
    write_program<false>(-1, 5, 9);
    write_channel_pressure<false>(INT32_MAX, 6, 1);
    write_sysex(1, 3, bytes);
    write_sysex_packet(2, 2, bytes + 1);
    write_meta_other(3, 0x7E, 1, bytes);
    write_sequencer_specific(4, 1, bytes);
    write_text_meta(5, 1, 2, reinterpret_cast<const std::uint8_t*>("hi"));
    write_sequence_number(6, 2);
    write_end_of_track(7);
    write_key_signature(8, -1, 1);
    write_tempo(9, 500000);
    write_smpte_offset(10, 1, 2, 3, 4, 5);
    write_time_signature(11, 3, 2, 24, 8);
    EXPECT_EQ(Mf_current_time, 5555);
    reset_converter();
    Mf_current_time = 0;
    EXPECT_EQ(written(),
              "0 On ch=1 n=60 v=64\n7 Off ch=2 n=60 v=0\n9999 PoPr ch=3 n=61 v=3\n10000 Par ch=4 c=7 v=100\n"
              "123456 Pb ch=5 v=8192\n-1 PrCh ch=6 p=9\n2147483647 ChPr ch=7 v=1\n1 SysEx f0 01 f7\n2 Arb 01 f7\n"
              "3 Meta 0x7e f0\n4 SeqSpec f0\n5 Meta Text \"hi\"\n6 SeqNr 2\n7 Meta TrkEnd\n8 KeySig -1 minor\n"
              "9 Tempo 500000\n10 SMPTE 1 2 3 4 5\n11 TimeSig 3/4 24 8\n");
}

// Measure prefixes reuse the measure and beat of the line before while the time stays in its
// beat (the lines of channel messages by the window of that beat, the others by the beat
// text), and count on to the next beat without a division. A walk of times, mostly forward in
// small steps, sometimes back or far, with the signature state changed now and then (zero,
// negative and extreme values among them), must give the text of the arithmetic on every
// line of either kind.
TEST_F(Listing, MeasurePrefixesFollowTheArithmeticThroughAnyWalkOfTimes) {
    std::mt19937 random(42);
    const std::int16_t edges16[] = {0, 1, -1, 3, 96, 480, 32767, -32768};
    auto some16 = [&] {
        return random() % 2 != 0 ? edges16[random() % std::size(edges16)] : static_cast<std::int16_t>(random() % 1000);
    };
    reset_converter();
    apply_flag('b', nullptr);
    Mf_current_time = 0;
    TimeSignatureState state = time_signature_start;
    std::string expected;
    for (int step = 0; step < 100000; ++step) {
        const TimeSignatureState before = state;
        switch (random() % 64) {
            case 0: state.ticks_per_beat = some16(); break;
            case 1: state.beats_per_measure = some16(); break;
            case 2: state.measure_offset = some16(); break;
            case 3: state.last_signature_time = static_cast<std::int32_t>(random()); break;
            case 4: Mf_current_time = static_cast<std::int32_t>(random()); break;
            case 5: Mf_current_time = static_cast<std::int32_t>(random() % 2000) - 1000; break;
            case 6: Mf_current_time = INT32_MAX - static_cast<std::int32_t>(random() % 500); break;
            default: Mf_current_time = wrap32(std::int64_t{Mf_current_time} + random() % 300); break;
        }
        if (std::memcmp(&before, &state, sizeof state) != 0) time_stamps_set_state(state);
        const bool channel_line = step % 3 != 0;
        if (channel_line)
            print_note_on(0, 60, 64);
        else
            time_prefix(Mf_current_time);
        const std::string rest = channel_line ? "On ch=1 n=60 v=64\n" : "";
        if (!has_measures(state)) {
            expected += std::to_string(Mf_current_time) + " " + rest;
            continue;
        }
        const MeasureTime m = measure_time_of(state, Mf_current_time);
        expected += std::to_string(m.measure) + ":" + std::to_string(m.beat) + ":" + std::to_string(m.tick) + " " + rest;
    }
    reset_converter();
    Mf_current_time = 0;
    EXPECT_EQ(around_first_difference(written(), expected), "");
}

// The time of a line in seconds or bars as the library's maps give it, written plainly.
std::string clock_time(bool seconds, std::int32_t tick, bool before_signature) {
    MfTimeMap* map = mf_time_maps_default();
    if (seconds) {
        const std::int64_t us = mf_time_map_microseconds(map, tick);
        char text[40];
        std::snprintf(text, sizeof text, "%s%lld.%06lld ", us < 0 ? "-" : "", static_cast<long long>((us < 0 ? -us : us) / 1000000),
                      static_cast<long long>((us < 0 ? -us : us) % 1000000));
        return text;
    }
    const MfBarTime bar = before_signature ? mf_time_map_bar_before_signature(map, tick) : mf_time_map_bar(map, tick);
    if (bar.bar == 0) return std::to_string(tick) + " ";
    return std::to_string(bar.bar) + "." + std::to_string(bar.beat) + "." + std::to_string(bar.tick) + " ";
}

// One step of a walk of times: a track start, or an event line at a time.
struct Step {
    bool track_start;
    std::int32_t time;
    int kind;  // 0 a note, 1 a tempo, 2 a time signature
    std::int32_t values[2];
};

// Lines in seconds and in bars keep the text of the second and of the beat of the line before,
// and the windows of the maps; with several forms each field keeps its own. A walk of times,
// mostly forward in small steps, sometimes back (a new track) or far, with tempos and time
// signatures now and then (zero, odd and extreme values among them), and divisions of every
// kind, must give the maps' times (and the measures' arithmetic) on every line. The maps hold
// every tempo and signature of the walk, made ahead as a first pass makes them; a line at the
// tick of a signature that is still to come in the order of the lines is in the bar before it.
TEST_F(Listing, SecondsAndBarsFollowTheMapsThroughAnyWalkOfTimes) {
    const std::int16_t divisions[] = {96, 480, 1, 2, 3, 7, 32767, static_cast<std::int16_t>(0xE728), static_cast<std::int16_t>(0xE350)};
    std::mt19937 random(1515);
    std::string expected;
    for (const std::string flags : {"s", "g", "sg", "bsg", "bg"}) {
        for (const std::int16_t division : divisions) {
            std::vector<Step> walk;
            std::int32_t time = 0;
            for (int step = 0; step < 20000; ++step) {
                const bool track_start = random() % 200 == 0;
                switch (random() % 200) {
                    case 0: time = static_cast<std::int32_t>(random() % 100); break;
                    case 1: time = static_cast<std::int32_t>(random() % 100000000); break;
                    case 2: time = -static_cast<std::int32_t>(random() % 1000); break;
                    default: time = wrap32(std::int64_t{time} + random() % 40); break;
                }
                if (track_start) time = static_cast<std::int32_t>(random() % 100);
                Step s{track_start, time, 0, {0, 0}};
                switch (random() % 50) {
                    case 0: s.kind = 1; s.values[0] = static_cast<std::int32_t>(random() % 4 == 0 ? random() % 3 : random() % 0x1000000); break;
                    case 1:
                        s.kind = 2;
                        s.values[0] = static_cast<int>(random() % 8) - 1;
                        s.values[1] = static_cast<int>(random() % 7) - 1;
                        break;
                    default: s.values[0] = static_cast<std::int32_t>(random() % 16); break;
                }
                walk.push_back(s);
            }
            // The first pass: every tempo and signature at its tick, and where each signature stands.
            FileTimes whole{};
            file_times_start(whole, 1);
            std::int32_t track = -1;
            std::map<std::int32_t, std::pair<std::int32_t, std::int32_t>> first_signature;  // tick: track and ordinal
            std::map<std::int32_t, std::int32_t> signatures;                                // of each track so far
            for (const Step& s : walk) {
                if (s.track_start || track < 0) {
                    ++track;
                    file_times_track(whole);
                }
                if (s.kind == 0) continue;
                file_times_add(whole, {s.time, track, s.kind == 1 ? MF_TEMPO : MF_TIME_SIGNATURE, {s.values[0], s.values[1]}});
                if (s.kind == 2) first_signature.emplace(s.time, std::pair{track, signatures[track]++});
            }
            file_times_finish(whole);
            reset_converter();
            for (const char flag : flags) apply_flag(flag, nullptr);
            time_stamps_whole_file(&whole);
            Mf_current_time = 0;
            print_header(1, 3, division);
            expected += division < 0 ? "MFile 1 3 " + std::to_string(signed_byte(division >> 8)) + " " + std::to_string(division & 0xFF) + "\n"
                                     : "MFile 1 3 " + std::to_string(division) + "\n";
            // The field of each form, or the tick time where it has none.
            track = -1;
            signatures.clear();
            auto prefix = [&](std::int32_t tick) {
                const auto found = first_signature.find(tick);
                const bool before_signature = found != first_signature.end() &&
                                              (found->second.first > track ||
                                               (found->second.first == track && found->second.second >= signatures[track]));
                std::string at;
                for (const char flag : flags) {
                    if (flag == 'b') {
                        const TimeSignatureState& state = listing_times.measures;
                        const MeasureTime m = measure_time_of(state, tick);
                        at += division < 0 || !has_measures(state) ? std::to_string(tick) + " "
                                                                   : std::to_string(m.measure) + ":" + std::to_string(m.beat) + ":" +
                                                                         std::to_string(m.tick) + " ";
                    } else if (flag == 's') {
                        at += mf_tempo_map_has_seconds() != 0 ? clock_time(true, tick, false) : std::to_string(tick) + " ";
                    } else {
                        at += division > 0 ? clock_time(false, tick, before_signature) : std::to_string(tick) + " ";
                    }
                }
                return at;
            };
            for (const Step& s : walk) {
                if (s.track_start || track < 0) {
                    ++track;
                    if (track > 0 || s.track_start) {
                        print_track_start();
                        expected += "MTrk\n";
                    } else {
                        time_stamps_track_start();
                    }
                }
                Mf_current_time = s.time;
                const std::string at = prefix(Mf_current_time);
                switch (s.kind) {
                    case 1:
                        print_tempo(s.values[0]);
                        expected += at + "Tempo " + std::to_string(s.values[0]) + "\n";
                        break;
                    case 2: {
                        const auto nn = static_cast<std::int16_t>(s.values[0]), dd = static_cast<std::int16_t>(s.values[1]);
                        print_time_signature(nn, dd, 24, 8);
                        ++signatures[track];
                        expected += at + "TimeSig " + std::to_string(nn) + "/" + std::to_string(denominator_value(dd)) + " 24 8\n";
                        break;
                    }
                    default: {
                        const auto channel = static_cast<std::int16_t>(s.values[0]);
                        print_note_on(channel, 60, 64);
                        expected += at + "On ch=" + std::to_string(channel + 1) + " n=60 v=64\n";
                        break;
                    }
                }
            }
        }
    }
    reset_converter();
    Mf_current_time = 0;
    EXPECT_EQ(around_first_difference(written(), expected), "");
}

TEST_F(Listing, KeepsTheOrderOfShortAndLongWrites) {
    const std::string big(300000, 'x');  // larger than the buffer: written straight through
    listing_puts("head ");
    listing_write(big.data(), big.size());
    listing_putc('\n');
    EXPECT_EQ(written(), "head " + big + "\n");
}

TEST(ListingFailures, AWriteThatFailsMarksTheListing) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    listing_open(fd);
    listing_puts("line\n");
    EXPECT_FALSE(listing_flush());
    ::close(fd);
}

}  // namespace
