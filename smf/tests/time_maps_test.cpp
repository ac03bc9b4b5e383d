// Tests of the tempo map and the meter map: times worked out by hand for small maps, the
// fallbacks, the maps of later tracks and of format 2, the inverses over ranges of ticks, a
// file read through the hooks, and a comparison with exact arithmetic over random maps.
#include "internal.h"
#include "quotient.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

class TimeMaps : public ::testing::Test {
  protected:
    void SetUp() override { reset_library(); }
};

// The division word of an SMPTE division: minus the frames per second, then ticks per frame.
std::int16_t smpte(int frames, int ticks_per_frame) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(((256 - frames) << 8) | ticks_per_frame));
}

struct Tempo {
    std::int32_t tick;
    std::int32_t tempo;
};

struct Time {
    std::int32_t tick;
    std::int64_t microseconds;
};

struct TempoCase {
    const char* name;
    std::int16_t division;
    std::vector<Tempo> tempos;  // added in this order
    std::vector<Time> times;
};

// The arithmetic of each row is in its comment: ticks x tempo / division, summed over the
// segments, then rounded to the nearest microsecond, halves away from zero.
const TempoCase tempo_cases[] = {
    {"before any tempo 500000 a quarter note", 96, {},
     {{0, 0}, {96, 500000}, {48, 250000}, {1, 5208} /* 5208.33 */, {384, 2000000}}},
    {"a tempo change between a note on and its note off", 96, {{0, 500000}, {96, 1000000}},
     {{48, 250000} /* note on */, {144, 1000000} /* 500000 + 48 x 1e6 / 96 */, {192, 1500000}}},
    {"of several tempos at one tick the last holds", 480, {{480, 1000000}, {480, 250000}, {480, 750000}},
     {{480, 500000}, {720, 875000} /* 500000 + 240 x 750000 / 480 */, {960, 1250000}}},
    {"tempo 1", 96, {{0, 1}},
     {{96, 1}, {48, 1} /* 0.5 */, {47, 0} /* 0.49 */, {144, 2} /* 1.5 */, {960, 10}}},
    {"tempo 16777215", 960, {{0, 16777215}},
     {{960, 16777215}, {1, 17476} /* 17476.27 */, {480, 8388608} /* 8388607.5 */}},
    {"division 960 with a tempo after the start", 960, {{1920, 600000}},
     {{1920, 1000000}, {2400, 1300000} /* 1e6 + 480 x 600000 / 960 */}},
    {"a time beyond 2^31 microseconds", 96, {},
     {{500000, 2604166667} /* 500000 x 500000 / 96 = 2604166666.67 */,
      {INT32_MAX, 11184810661458} /* (2^31 - 1) x 500000 / 96, .33 */}},
    {"the longest time of all", 1, {{0, 16777215}},
     {{INT32_MAX, 36028794854703105} /* (2^31 - 1)(2^24 - 1) */}},
    {"negative ticks mirror positive ones", 96, {},
     {{-96, -500000}, {-48, -250000}, {-1, -5208}, {INT32_MIN, -11184810666667} /* 2^31 x 500000 / 96, .67 */}},
    {"halves away from zero on both sides", 4, {{INT32_MIN, 2}},
     {{1, 1} /* 0.5 */, {-1, -1}, {3, 2} /* 1.5 */, {-3, -2}, {2, 1}, {-2, -1}}},
    {"a tempo at tick 0 does not reach the ticks before it", 96, {{0, 1000000}},
     {{-96, -500000}, {96, 1000000}}},
    {"a tempo before tick 0 holds from its tick", 96, {{-96, 1000000}},
     {{-48, -500000}, {-192, -1500000} /* -(96 x 500000 + 96 x 1e6) / 96 */, {96, 1000000}}},
    {"a tempo at INT32_MIN holds from the start", 96, {{INT32_MIN, 1000000}},
     {{96, 1000000}, {-96, -1000000}}},
    {"tempo 0 stops the clock", 96, {{96, 0}, {192, 500000}},
     {{144, 500000}, {192, 500000}, {288, 1000000}}},
    {"a tempo keeps its low 24 bits", 1, {{0, 0x1000001}, {10, -1}},
     {{1, 1}, {10, 10}, {11, 10 + 16777215}}},
};

TEST_F(TimeMaps, TempoMapTimesAreTheNearestMicrosecondOfTheExactSum) {
    for (const TempoCase& c : tempo_cases) {
        SCOPED_TRACE(c.name);
        mf_time_maps_header(1, c.division);
        mf_time_maps_track_start();
        for (const Tempo& t : c.tempos) mf_tempo_map_add(t.tick, t.tempo);
        EXPECT_EQ(mf_tempo_map_has_seconds(), 1);
        for (const Time& t : c.times) {
            SCOPED_TRACE(t.tick);
            EXPECT_EQ(mf_tempo_map_microseconds(t.tick), t.microseconds);
        }
        // The same times again in reverse order: the segment kept from the last lookup is
        // only a shortcut.
        for (auto t = c.times.rbegin(); t != c.times.rend(); ++t) EXPECT_EQ(mf_tempo_map_microseconds(t->tick), t->microseconds);
    }
}

// Every division word from 1 to 32767, with times up to (2^31 - 1) x (2^24 - 1) x division:
// the division by multiplication behind each lookup agrees with exact rounding.
TEST_F(TimeMaps, EveryTickDivisionGivesTheExactTimesOfLongTicks) {
    std::mt19937_64 random(32767);
    for (std::int32_t division = 1; division <= 32767; ++division) {
        mf_time_maps_header(1, static_cast<std::int16_t>(division));
        mf_tempo_map_add(INT32_MIN, 16777215);
        for (int i = 0; i < 40; ++i) {
            const std::int32_t tick = i == 0 ? INT32_MAX : i == 1 ? INT32_MIN : static_cast<std::int32_t>(random());
            const __int128 n = static_cast<__int128>(tick) * 16777215;
            const __int128 magnitude = n < 0 ? -n : n;
            const __int128 rounded = (2 * magnitude + division) / (2 * division);  // halves up
            ASSERT_EQ(mf_tempo_map_microseconds(tick), static_cast<std::int64_t>(n < 0 ? -rounded : rounded))
                << "division " << division << ", tick " << tick;
        }
    }
}

TEST(WideArithmetic, HighProductsByHalvesAgreeWithTheWideType) {
    std::mt19937_64 random(64);
    const std::uint64_t edges[] = {0, 1, 0xFFFFFFFF, 0x100000000, UINT64_MAX, UINT64_MAX - 1, 1ull << 63};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (std::uint64_t a : edges)
        for (std::uint64_t b : edges) pairs.push_back({a, b});
    for (int i = 0; i < 100000; ++i) pairs.push_back({random(), random() >> (random() % 64)});
    for (const auto& [a, b] : pairs) {
        const auto wide = static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
        ASSERT_EQ(high_product_by_halves(a, b), wide) << a << " x " << b;
        ASSERT_EQ(high_product(a, b), wide) << a << " x " << b;
    }
}

// Division by a reciprocal, as the time lookups and the listing's windows divide: exact for
// every divisor from 2 to 2^32 and every dividend below 2^63, the edges of both included.
TEST(WideArithmetic, QuotientsByReciprocalsAreExact) {
    std::mt19937_64 random(63);
    std::vector<std::uint64_t> divisors = {2, 3, 5, 7, 96, 480, 1000, 3 * 255, 128 * 255, 32767, 131068,
                                           0xFFFFFFFF, 0x100000000};
    for (int i = 0; i < 200; ++i) divisors.push_back(2 + random() % 0xFFFFFFFF);
    const std::uint64_t largest = (std::uint64_t{1} << 63) - 1;
    for (const std::uint64_t d : divisors) {
        const Reciprocal r = reciprocal_of(d);
        const std::uint64_t edges[] = {0, 1, d - 1, d, d + 1, 2 * d - 1, largest, largest - 1, largest - largest % d - 1};
        for (const std::uint64_t n : edges) ASSERT_EQ(quotient(n, r), n / d) << n << " / " << d;
        for (int i = 0; i < 500; ++i) {
            const std::uint64_t n = random() >> (1 + random() % 63);
            ASSERT_EQ(quotient(n, r), n / d) << n << " / " << d;
        }
    }
}

struct SmpteCase {
    const char* name;
    int frames, ticks_per_frame;
    std::vector<Time> times;
};

// ticks x 1,000,000 / (frames x ticks per frame); 29 frames are 30000/1001 a second.
const SmpteCase smpte_cases[] = {
    {"24 frames of 40 ticks", 24, 40, {{1, 1042} /* 1041.67 */, {3, 3125}, {960, 1000000}, {-1, -1042}}},
    {"25 frames of 40 ticks", 25, 40, {{1, 1000}, {1000, 1000000}, {-1000, -1000000}}},
    {"29 frames of 40 ticks", 29, 40, {{1, 834} /* 834.17 */, {3, 2503} /* 2502.5 */, {6, 5005}, {1200, 1001000}, {-3, -2503}}},
    {"30 frames of 40 ticks", 30, 40, {{1, 833}, {3, 2500}, {1200, 1000000}}},
    {"24 frames of 80 ticks", 24, 80, {{1, 521} /* 520.83 */, {1920, 1000000}}},
    {"25 frames of 80 ticks", 25, 80, {{1, 500}, {2000, 1000000}}},
    {"29 frames of 80 ticks", 29, 80, {{1, 417} /* 417.08 */, {6, 2503} /* 2502.5 */, {2400, 1001000}}},
    {"30 frames of 80 ticks", 30, 80, {{1, 417} /* 416.67 */, {3, 1250}, {2400, 1000000}}},
    {"128 frames of 255 ticks", 128, 255, {{32640, 1000000}, {INT32_MAX, 65793003891} /* (2^31 - 1) x 10^6 / 32640 = 65793003890.93 */}},
};

TEST_F(TimeMaps, SmpteTimesCountFramesAndIgnoreTempos) {
    for (const SmpteCase& c : smpte_cases) {
        SCOPED_TRACE(c.name);
        mf_time_maps_header(1, smpte(c.frames, c.ticks_per_frame));
        mf_tempo_map_add(0, 1);  // no tempo changes an SMPTE time
        EXPECT_EQ(mf_tempo_map_has_seconds(), 1);
        for (const Time& t : c.times) {
            SCOPED_TRACE(t.tick);
            EXPECT_EQ(mf_tempo_map_microseconds(t.tick), t.microseconds);
            std::int32_t back = 0;
            EXPECT_EQ(mf_tempo_map_tick(t.microseconds, &back), 1);
            EXPECT_EQ(back, t.tick);  // every SMPTE tick here lasts 2 microseconds or more
        }
    }
}

TEST_F(TimeMaps, DivisionsWithoutSecondsGiveZeroAndNoTick) {
    const std::pair<const char*, std::int16_t> cases[] = {
        {"division 0", 0}, {"25 frames of 0 ticks", smpte(25, 0)}, {"128 frames of 0 ticks", smpte(128, 0)}};
    for (const auto& [name, division] : cases) {
        SCOPED_TRACE(name);
        mf_time_maps_header(0, division);
        mf_tempo_map_add(0, 500000);
        EXPECT_EQ(mf_tempo_map_has_seconds(), 0);
        for (std::int32_t tick : {0, 1, -1, INT32_MAX, INT32_MIN}) EXPECT_EQ(mf_tempo_map_microseconds(tick), 0);
        std::int32_t back = 7;
        EXPECT_EQ(mf_tempo_map_tick(0, &back), 0);
        EXPECT_EQ(back, 7);
        EXPECT_EQ(mf_meter_map_bar(0).bar, 0);
        EXPECT_EQ(mf_meter_map_tick(1, 1, 0, &back), 0);
    }
}

TEST_F(TimeMaps, BeforeTheHeaderThereAreNoSecondsAndNoBars) {
    EXPECT_EQ(mf_tempo_map_has_seconds(), 0);
    EXPECT_EQ(mf_tempo_map_microseconds(96), 0);
    mf_tempo_map_add(0, 1000000);
    mf_meter_map_add(0, 3, 2);
    EXPECT_EQ(mf_meter_map_bar(96).bar, 0);
    EXPECT_EQ(mf_meter_map_tick(1, 1, 0, nullptr), 0);
    EXPECT_EQ(mf_tempo_map_tick(0, nullptr), 0);
}

// Format 1, read in one pass: the tempo track, then a track with a tempo of its own in the
// middle of the first track's, then a third track that sees both.
TEST_F(TimeMaps, ATempoOfALaterTrackAppliesFromItsTickToThatTrackAndTheNext) {
    mf_time_maps_header(1, 96);
    mf_time_maps_track_start();
    mf_tempo_map_add(0, 500000);
    mf_tempo_map_add(384, 1000000);
    EXPECT_EQ(mf_tempo_map_microseconds(480), 2000000 + 1000000);  // 384 x 500000 / 96 + 96 x 1e6 / 96

    mf_time_maps_track_start();
    EXPECT_EQ(mf_tempo_map_microseconds(192), 1000000);
    mf_tempo_map_add(192, 250000);  // between the two of the first track
    EXPECT_EQ(mf_tempo_map_microseconds(288), 1250000);   // 1e6 + 96 x 250000 / 96
    EXPECT_EQ(mf_tempo_map_microseconds(384), 1500000);
    EXPECT_EQ(mf_tempo_map_microseconds(480), 2500000);   // the first track's tempo holds again from 384
    mf_tempo_map_add(1000, 100000);  // after all of them
    EXPECT_EQ(mf_tempo_map_microseconds(1096), 8016667);  // 1,500,000 at 384, + 616 x 1e6 / 96 + 96 x 100000 / 96

    mf_time_maps_track_start();
    EXPECT_EQ(mf_tempo_map_microseconds(480), 2500000);
    mf_tempo_map_add(0, 1000000);  // before all of them, in the place of the first track's
    EXPECT_EQ(mf_tempo_map_microseconds(192), 2000000);
    EXPECT_EQ(mf_tempo_map_microseconds(480), 3500000);  // 192 x 1e6 / 96 + 192 x 250000 / 96 + 96 x 1e6 / 96
    EXPECT_EQ(time_map_size(0), 5);  // INT32_MIN, 0, 192, 384, 1000
}

TEST_F(TimeMaps, InFormat2EachTrackStartsWithFreshMaps) {
    mf_time_maps_header(2, 96);
    mf_time_maps_track_start();
    mf_tempo_map_add(0, 1000000);
    mf_meter_map_add(0, 3, 2);
    EXPECT_EQ(mf_tempo_map_microseconds(96), 1000000);
    EXPECT_EQ(mf_meter_map_bar(288).bar, 2);

    mf_time_maps_track_start();
    EXPECT_EQ(mf_tempo_map_microseconds(96), 500000);
    EXPECT_EQ(mf_meter_map_bar(288).bar, 1);  // 4/4 again: beat 4 of bar 1
    mf_tempo_map_add(0, 250000);
    EXPECT_EQ(mf_tempo_map_microseconds(96), 250000);
    EXPECT_EQ(time_map_size(0), 2);
    EXPECT_EQ(time_map_size(1), 1);
}

TEST_F(TimeMaps, OnlyFormat2StartsTracksWithFreshMaps) {
    for (const std::int16_t format : {std::int16_t{0}, std::int16_t{1}, std::int16_t{3}, std::int16_t{-1}}) {
        SCOPED_TRACE(format);
        mf_time_maps_header(format, 96);
        mf_time_maps_track_start();
        mf_tempo_map_add(0, 1000000);
        mf_meter_map_add(0, 3, 2);
        mf_time_maps_track_start();
        EXPECT_EQ(mf_tempo_map_microseconds(96), 1000000);
        EXPECT_EQ(mf_meter_map_bar(288).bar, 2);
    }
}

TEST_F(TimeMaps, TheHeaderAndResetEmptyBothMaps) {
    mf_time_maps_header(1, 96);
    mf_tempo_map_add(0, 1000000);
    mf_meter_map_add(0, 3, 2);
    mf_time_maps_header(1, 96);
    EXPECT_EQ(mf_tempo_map_microseconds(96), 500000);
    EXPECT_EQ(mf_meter_map_bar(384).bar, 2);
    mf_tempo_map_add(0, 1000000);
    mf_reset();
    EXPECT_EQ(mf_tempo_map_has_seconds(), 0);
    EXPECT_EQ(time_map_size(0), 1);
    EXPECT_EQ(time_map_size(1), 1);
}

// ---- Meter map ----

struct Signature {
    std::int32_t tick;
    std::int16_t numerator, power;
};

struct BarForm {
    std::int32_t tick;
    std::int64_t bar;
    std::int32_t beat, tick_in_beat;  // bar 0: no bars at this tick
};

struct MeterCase {
    const char* name;
    std::int16_t division;
    std::vector<Signature> signatures;
    std::vector<BarForm> forms;
};

const MeterCase meter_cases[] = {
    {"4/4 before any time signature", 96, {},
     {{0, 1, 1, 0}, {95, 1, 1, 95}, {96, 1, 2, 0}, {383, 1, 4, 95}, {384, 2, 1, 0}, {-1, 0, 0, 0}}},
    {"4/4, 3/4, then 6/8", 96, {{0, 4, 2}, {768, 3, 2}, {1344, 6, 3}},
     {{767, 2, 4, 95}, {768, 3, 1, 0}, {1055, 3, 3, 95}, {1056, 4, 1, 0}, {1343, 4, 3, 95}, {1344, 5, 1, 0},
      {1392, 5, 2, 0}, {1631, 5, 6, 47}, {1632, 6, 1, 0}}},
    {"a signature inside a bar starts a new bar", 96, {{0, 4, 2}, {480, 3, 2}},
     {{479, 2, 1, 95}, {480, 3, 1, 0}, {767, 3, 3, 95}, {768, 4, 1, 0}}},
    {"a signature on a bar line", 480, {{3840, 2, 1}},
     {{3839, 2, 4, 479}, {3840, 3, 1, 0}, {4800, 3, 2, 0}, {5759, 3, 2, 959}, {5760, 4, 1, 0}}},
    {"of several signatures at one tick the last holds", 96, {{384, 2, 2}, {384, 3, 2}},
     {{384, 2, 1, 0}, {671, 2, 3, 95}, {672, 3, 1, 0}}},
    {"a whole-note beat", 96, {{0, 2, 0}}, {{384, 1, 2, 0}, {767, 1, 2, 383}, {768, 2, 1, 0}}},
    {"a stretch without bars counts as one bar", 96, {{384, 0, 2}, {1000, 4, 2}, {2000, -3, 2}, {2500, 4, 2}},
     {{383, 1, 4, 95}, {384, 0, 0, 0}, {999, 0, 0, 0}, {1000, 3, 1, 0}, {1384, 4, 1, 0}, {1999, 5, 3, 39},
      {2000, 0, 0, 0}, {2500, 7, 1, 0}}},
    {"beats that are not a whole number of ticks have no bars", 96,
     {{0, 4, 7}, {100, 4, 8}, {300, 4, 20}, {400, 4, 127}, {600, 4, 6}},
     {{0, 1, 1, 0} /* 4/128: beats of 3 ticks */, {11, 1, 4, 2}, {100, 0, 0, 0}, {200, 0, 0, 0}, {300, 0, 0, 0},
      {400, 0, 0, 0}, {500, 0, 0, 0}, {600, 13, 1, 0} /* bars 1..9 to tick 100, 10..12 without */, {623, 13, 4, 5} /* 4/64: beats of 6 ticks */,
      {624, 14, 1, 0}}},
    // The listing shows 2 to the power of a negative exponent byte as 1, as for 0.
    {"a negative exponent is a whole-note beat, as the listing shows it", 96, {{0, 2, -1}, {768, 2, -128}},
     {{384, 1, 2, 0}, {767, 1, 2, 383}, {768, 2, 1, 0}, {1152, 2, 2, 0}, {1536, 3, 1, 0}}},
    {"division 100 has eighths but no 32nds", 100, {{0, 4, 3}, {800, 4, 5}},
     {{50, 1, 2, 0}, {800, 0, 0, 0}}},
    {"a signature before tick 0 holds from tick 0", 96, {{-50, 3, 2}},
     {{0, 1, 1, 0}, {288, 2, 1, 0}, {-1, 0, 0, 0}, {INT32_MIN, 0, 0, 0}}},
    {"a signature at INT32_MIN holds from the start", 96, {{INT32_MIN, 2, 2}}, {{192, 2, 1, 0}}},
    {"bars beyond 2^31", 1, {{0, 1, 2}}, {{INT32_MAX, 2147483648, 1, 0}, {0, 1, 1, 0}}},
    {"the longest bar", 32767, {{0, 127, 0}}, {{INT32_MAX, 130, 2, 65535} /* bars of 127 x 131068 ticks */}},
};

TEST_F(TimeMaps, MeterMapCountsBarsBeatsAndTicksFromTheStart) {
    for (const MeterCase& c : meter_cases) {
        SCOPED_TRACE(c.name);
        mf_time_maps_header(1, c.division);
        for (const Signature& s : c.signatures) mf_meter_map_add(s.tick, s.numerator, s.power);
        for (const BarForm& f : c.forms) {
            SCOPED_TRACE(f.tick);
            const MfBarTime b = mf_meter_map_bar(f.tick);
            EXPECT_EQ(b.bar, f.bar);
            EXPECT_EQ(b.beat, f.beat);
            EXPECT_EQ(b.tick, f.tick_in_beat);
            if (f.bar == 0) continue;
            std::int32_t back = 0;
            EXPECT_EQ(mf_meter_map_tick(f.bar, f.beat, f.tick_in_beat, &back), 1);
            EXPECT_EQ(back, f.tick);
        }
    }
}

TEST_F(TimeMaps, SmpteDivisionsHaveNoBars) {
    for (std::int16_t division : {smpte(25, 40), smpte(29, 80), std::int16_t{0}}) {
        SCOPED_TRACE(division);
        mf_time_maps_header(1, division);
        mf_meter_map_add(0, 4, 2);
        for (std::int32_t tick : {0, 1, 1000}) EXPECT_EQ(mf_meter_map_bar(tick).bar, 0);
        EXPECT_EQ(mf_meter_map_tick(1, 1, 0, nullptr), 0);
    }
}

// Track 1 in 4/4, track 2 with a 3/4 of its own at bar 2, track 3 sees it too.
TEST_F(TimeMaps, ASignatureOfALaterTrackAppliesFromItsTick) {
    mf_time_maps_header(1, 96);
    mf_time_maps_track_start();
    mf_meter_map_add(0, 4, 2);
    mf_meter_map_add(1536, 4, 2);  // bar 5
    mf_time_maps_track_start();
    EXPECT_EQ(mf_meter_map_bar(1536).bar, 5);
    mf_meter_map_add(384, 3, 2);
    EXPECT_EQ(mf_meter_map_bar(672).bar, 3);  // 384 + 288
    mf_time_maps_track_start();
    const MfBarTime b = mf_meter_map_bar(1536);  // 1152 ticks of 3/4 after bar 2: bars 2..5, bar 6 from 1536
    EXPECT_EQ(std::make_tuple(b.bar, b.beat, b.tick), std::make_tuple(std::int64_t{6}, 1, 0));
}

// 4/4 from 0, then 3/4 at beat 2 of bar 3 (tick 864): a listing stamps the lines of tick 864
// before the signature's, and its own, 3.2.0; after it, 4.1.0. A signature on a bar line
// (5/4 at 1152, bar 5) and one at tick 0 leave the bar form as it was.
TEST_F(TimeMaps, TheBarFormBeforeASignatureIsThePlaceInTheBarItCutsShort) {
    MfTimeMap* map = mf_time_maps_default();
    mf_time_maps_header(1, 96);
    mf_meter_map_add(0, 2, 2);
    mf_meter_map_add(0, 4, 2);  // the last of two at one tick holds
    mf_meter_map_add(864, 3, 2);
    mf_meter_map_add(1152, 5, 2);
    const struct {
        std::int32_t tick;
        MfBarTime before, after;
    } rows[] = {
        {0, {1, 1, 0}, {1, 1, 0}},
        {863, {3, 1, 95}, {3, 1, 95}},
        {864, {3, 2, 0}, {4, 1, 0}},
        {900, {4, 1, 36}, {4, 1, 36}},
        {1152, {5, 1, 0}, {5, 1, 0}},
        {-1, {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tick);
        const MfBarTime before = mf_time_map_bar_before_signature(map, row.tick), after = mf_time_map_bar(map, row.tick);
        EXPECT_EQ(std::make_tuple(before.bar, before.beat, before.tick), std::make_tuple(row.before.bar, row.before.beat, row.before.tick));
        EXPECT_EQ(std::make_tuple(after.bar, after.beat, after.tick), std::make_tuple(row.after.bar, row.after.beat, row.after.tick));
        std::int32_t back = -7;
        EXPECT_EQ(mf_time_map_bar_tick_before_signature(map, before.bar, before.beat, before.tick, &back), row.tick >= 0 ? 1 : 0);
        EXPECT_EQ(back, row.tick >= 0 ? row.tick : -7);
    }
    // 4.1.0 is tick 864 after the signature, and no tick's form before one; 3.2.0 the other way.
    std::int32_t back = 0;
    EXPECT_EQ(mf_time_map_bar_tick_before_signature(map, 4, 1, 0, &back), 0);
    EXPECT_EQ(mf_time_map_bar_tick(map, 3, 2, 0, &back), 0);
    EXPECT_EQ(mf_time_map_bar_tick(map, 4, 1, 0, &back), 1);
    EXPECT_EQ(back, 864);
}

struct Triple {
    const char* name;
    std::int64_t bar;
    std::int32_t beat, tick;
};

// Under 4/4 from 0, 3/4 from 480 (bar 2 is one beat long), no bars from 1056, 4/4 from 1200.
TEST_F(TimeMaps, TriplesThatNoTickListsAsAreRefused) {
    mf_time_maps_header(1, 96);
    mf_meter_map_add(480, 3, 2);
    mf_meter_map_add(1056, 0, 2);
    mf_meter_map_add(1200, 4, 2);
    const Triple refused[] = {
        {"bar 0", 0, 1, 0},
        {"beat 0", 1, 0, 0},
        {"a negative tick", 1, 1, -1},
        {"a beat past the numerator", 1, 5, 0},
        {"a tick of a whole beat", 1, 1, 96},
        {"a beat past the end of a partial bar", 2, 2, 0},
        {"a bar without bars", 5, 1, 0},
        {"the last bar, too far", INT64_MAX, 1, 0},
        {"a bar beyond INT32_MAX ticks", 5592409, 1, 0},
        {"beat and tick at their limits", 1, INT32_MAX, INT32_MAX},
        {"a negative bar", INT64_MIN, 1, 0},
    };
    for (const Triple& t : refused) {
        SCOPED_TRACE(t.name);
        std::int32_t back = 7;
        EXPECT_EQ(mf_meter_map_tick(t.bar, t.beat, t.tick, &back), 0);
        EXPECT_EQ(back, 7);
    }
    std::int32_t back = 0;
    EXPECT_EQ(mf_meter_map_tick(2, 1, 95, &back), 1);
    EXPECT_EQ(back, 479);
    EXPECT_EQ(mf_meter_map_tick(6, 1, 0, &back), 1);
    EXPECT_EQ(back, 1200);
    // The last bar: bar 6 at tick 1200, then 5592402 whole bars, and 80 ticks left up to INT32_MAX.
    EXPECT_EQ(mf_meter_map_tick(5592408, 1, 79, &back), 1);
    EXPECT_EQ(back, INT32_MAX);
    EXPECT_EQ(mf_meter_map_tick(5592408, 1, 80, nullptr), 0);
    EXPECT_EQ(mf_meter_map_tick(5592409, 1, 0, nullptr), 0);
}

// Every triple of a box is taken back exactly when some tick lists as it, and then as that tick.
TEST_F(TimeMaps, MeterInverseTakesExactlyTheTriplesThatTicksListAs) {
    for (const MeterCase& c : meter_cases) {
        if (c.division > 480) continue;
        SCOPED_TRACE(c.name);
        mf_time_maps_header(1, c.division);
        for (const Signature& s : c.signatures) mf_meter_map_add(s.tick, s.numerator, s.power);
        std::set<std::tuple<std::int64_t, std::int32_t, std::int32_t, std::int32_t>> listed;  // bar, beat, tick, and its tick
        std::int64_t last_bar = 0;
        for (std::int32_t t = 0; t < 4000; ++t) {
            const MfBarTime b = mf_meter_map_bar(t);
            if (b.bar == 0) continue;
            listed.insert({b.bar, b.beat, b.tick, t});
            last_bar = b.bar;
        }
        std::set<std::tuple<std::int64_t, std::int32_t, std::int32_t>> triples;
        for (const auto& [bar, beat, tick, t] : listed) triples.insert({bar, beat, tick});
        for (std::int64_t bar = 0; bar < last_bar; ++bar)  // the last bar may run on past tick 4000
            for (std::int32_t beat = 0; beat <= 9; ++beat)
                for (std::int32_t tick = -1; tick <= 2 * c.division; ++tick) {
                    std::int32_t back = -1;
                    const std::int16_t taken = mf_meter_map_tick(bar, beat, tick, &back);
                    ASSERT_EQ(taken, triples.count({bar, beat, tick})) << bar << "." << beat << "." << tick;
                    if (taken != 0) {
                        ASSERT_TRUE(listed.count({bar, beat, tick, back})) << bar << "." << beat << "." << tick;
                    }
                }
    }
}

// ---- Tempo inverse ----

struct Nearest {
    const char* name;
    std::int64_t microseconds;
    std::int32_t tick;
};

struct NearestCase {
    const char* name;
    std::int16_t division;
    std::vector<Tempo> tempos;
    std::vector<Nearest> rows;
};

const NearestCase nearest_cases[] = {
    {"ticks of 1/96 microsecond", 96, {{0, 1}},
     {{"an exact time", 1, 96}, {"the nearest", 2, 192}, {"tick 0 from below", -1, 0}, {"zero", 0, 0}}},
    // Times 0.5, 1.5, 2.5 from tick 1 on; -0.5, -1.5 from tick -1 down.
    {"halves: the tick nearer tick 0", 2, {{INT32_MIN, 2}, {-1, 1}, {1, 2}},
     {{"1 between 0.5 and 1.5", 1, 1}, {"2 between 1.5 and 2.5", 2, 2}, {"-1 between -0.5 and -1.5", -1, -1},
      {"-2", -2, -2}}},
    // Ticks 96 to 192 all last until 500000.
    {"a tempo of 0: the run's tick nearest 0", 96, {{96, 0}, {192, 500000}},
     {{"the run's time", 500000, 96}, {"just past it", 500001, 96}, {"just before it", 499999, 96},
      {"the next tick", 505208, 193}}},
    {"a tempo of 0 below tick 0", 96, {{-192, 0}, {-96, 500000}},
     {{"the run's time", -500000, -96}, {"just before it", -500001, -96}, {"past the run", -510417, -194}}},
    {"a tempo of 0 from the start", 96, {{INT32_MIN, 0}, {0, 500000}},
     {{"all negative ticks at 0", 0, 0}}},
    {"a tempo of 0 to the end", 96, {{96, 0}}, {{"the end", 500000, 96}, {"the tick before", 494792, 95}}},
};

TEST_F(TimeMaps, TempoInverseFindsTheNearestTickAndOfTwoTheOneNearerZero) {
    for (const NearestCase& c : nearest_cases) {
        SCOPED_TRACE(c.name);
        mf_time_maps_header(1, c.division);
        for (const Tempo& t : c.tempos) mf_tempo_map_add(t.tick, t.tempo);
        for (const Nearest& n : c.rows) {
            SCOPED_TRACE(n.name);
            std::int32_t back = 7;
            EXPECT_EQ(mf_tempo_map_tick(n.microseconds, &back), 1);
            EXPECT_EQ(back, n.tick);
        }
    }
}

TEST_F(TimeMaps, TimesOutsideThoseOfAllTicksHaveNoTick) {
    mf_time_maps_header(1, 96);
    const std::int64_t last = 11184810661458;    // INT32_MAX
    const std::int64_t first = -11184810666667;  // INT32_MIN
    ASSERT_EQ(mf_tempo_map_microseconds(INT32_MAX), last);
    ASSERT_EQ(mf_tempo_map_microseconds(INT32_MIN), first);
    std::int32_t back = 0;
    EXPECT_EQ(mf_tempo_map_tick(last, &back), 1);
    EXPECT_EQ(back, INT32_MAX);
    EXPECT_EQ(mf_tempo_map_tick(first, &back), 1);
    EXPECT_EQ(back, INT32_MIN);
    back = 7;
    for (std::int64_t us : {last + 1, first - 1, INT64_MAX, INT64_MIN}) {
        SCOPED_TRACE(us);
        EXPECT_EQ(mf_tempo_map_tick(us, &back), 0);
    }
    EXPECT_EQ(back, 7);
    mf_time_maps_header(1, smpte(29, 1));
    EXPECT_EQ(mf_tempo_map_tick(mf_tempo_map_microseconds(INT32_MAX) + 1, nullptr), 0);
    EXPECT_EQ(mf_tempo_map_tick(mf_tempo_map_microseconds(INT32_MAX), nullptr), 1);
    EXPECT_EQ(mf_tempo_map_tick(INT64_MIN, nullptr), 0);

    // A tempo of 0 at either end: the first time or the last is that of a whole run of ticks.
    mf_time_maps_header(1, 96);
    mf_tempo_map_add(INT32_MIN, 0);
    mf_tempo_map_add(0, 500000);
    EXPECT_EQ(mf_tempo_map_tick(-1, nullptr), 0);
    mf_time_maps_header(1, 96);
    mf_tempo_map_add(96, 0);
    EXPECT_EQ(mf_tempo_map_tick(500001, nullptr), 0);
}

// Where every tick lasts 2 microseconds or more, each comes back from its own time, in ranges
// around tick 0, around the tempo changes and at both ends of the tick range.
TEST_F(TimeMaps, EveryTickOfTwoMicrosecondsOrMoreComesBackFromItsTime) {
    const TempoCase maps[] = {
        {"division 96", 96, {}, {}},
        {"division 480 with changes", 480, {{-500, 960}, {0, 500000}, {700, 961}, {1000, 16777215}, {1001, 1000}}, {}},
        {"division 960 at 2 microseconds a tick", 960, {{INT32_MIN, 1920}}, {}},
        {"division 32767 at 3 microseconds a tick", 32767, {{INT32_MIN, 98301}, {50, 65534}}, {}},
        {"SMPTE 29 of 80", smpte(29, 80), {}, {}},
        {"SMPTE 128 of 255", smpte(128, 255), {}, {}},  // 30.6 microseconds a tick
    };
    for (const TempoCase& c : maps) {
        SCOPED_TRACE(c.name);
        mf_time_maps_header(1, c.division);
        for (const Tempo& t : c.tempos) mf_tempo_map_add(t.tick, t.tempo);
        std::vector<std::int32_t> ticks;
        for (std::int32_t t = -3000; t <= 3000; ++t) ticks.push_back(t);
        for (std::int32_t t = 0; t < 1000; ++t) {
            ticks.push_back(INT32_MAX - t);
            ticks.push_back(INT32_MIN + t);
        }
        for (std::int32_t t : ticks) {
            std::int32_t back = 0;
            ASSERT_EQ(mf_tempo_map_tick(mf_tempo_map_microseconds(t), &back), 1) << t;
            ASSERT_EQ(back, t);
        }
    }
}

// ---- Through the reader ----

std::string listed_times;  // one "tick seconds bar" item per note event

void note_time(std::int16_t, std::int16_t, std::int16_t) {
    const MfBarTime b = mf_meter_map_bar(Mf_current_time);
    listed_times += std::to_string(Mf_current_time) + " " + std::to_string(mf_tempo_map_microseconds(Mf_current_time)) +
                    " " + std::to_string(b.bar) + "." + std::to_string(b.beat) + "." + std::to_string(b.tick) + "; ";
}

void feed_maps_from_the_hooks() {
    listed_times.clear();
    Mf_on_header = [](std::int16_t format, std::int16_t, std::int16_t division) { mf_time_maps_header(format, division); };
    Mf_on_track_start = [] {
        mf_time_maps_track_start();
        listed_times += "| ";
    };
    Mf_on_tempo = [](std::int32_t tempo) { mf_tempo_map_add(Mf_current_time, tempo); };
    Mf_on_time_signature = [](std::int16_t nn, std::int16_t dd, std::int16_t, std::int16_t) {
        mf_meter_map_add(Mf_current_time, nn, dd);
    };
    Mf_on_note_on = note_time;
}

// A tempo track (3/4, 500000 then 1,000,000 from tick 288) and two tracks of notes.
TEST_F(TimeMaps, AReaderFeedsTheMapsFromItsHooks) {
    const Bytes tempo_track = bytes({0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,  // 3/4
                                     0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        // tempo 500000
                                     0x82, 0x20, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // 288: tempo 1,000,000
                                     0x00, 0xFF, 0x2F, 0x00});
    const Bytes piano = bytes({0x00, 0x90, 0x3C, 0x40,      // 0: note on
                               0x82, 0x20, 0x90, 0x3C, 0x00,  // 288: its end
                               0x30, 0x90, 0x3E, 0x40,        // 336
                               0x00, 0xFF, 0x2F, 0x00});
    const Bytes bass = bytes({0x83, 0x60, 0x90, 0x30, 0x40,  // 480
                              0x00, 0xFF, 0x2F, 0x00});
    feed(smf(1, 96, {tempo_track, piano, bass}));
    feed_maps_from_the_hooks();
    mfread();
    EXPECT_EQ(listed_times,
              "| | 0 0 1.1.0; 288 1500000 2.1.0; 336 2000000 2.1.48; | 480 3500000 2.3.0; ");
}

// In format 2 the second pattern has its own tempo and starts again at 4/4.
TEST_F(TimeMaps, AFormat2ReaderGivesEachPatternItsOwnTempo) {
    const Bytes first = bytes({0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // tempo 1,000,000
                               0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,  // 3/4
                               0x83, 0x60, 0x90, 0x3C, 0x40,                    // 480
                               0x00, 0xFF, 0x2F, 0x00});
    const Bytes second = bytes({0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,  // tempo 250000
                                0x83, 0x60, 0x90, 0x3C, 0x40,              // 480
                                0x00, 0xFF, 0x2F, 0x00});
    feed(smf(2, 96, {first, second}));
    feed_maps_from_the_hooks();
    mfread();
    EXPECT_EQ(listed_times, "| 480 5000000 2.3.0; | 480 1250000 2.2.0; ");
}

// A delta time of 2^32 - 1 takes the track's time back by one tick: to -1, before tick 0.
TEST_F(TimeMaps, AWrappedTrackTimeHasNegativeMicrosecondsAndNoBars) {
    const Bytes track = bytes({0x00, 0x90, 0x3C, 0x40,                    // 0
                               0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x00,  // -1
                               0x00, 0xFF, 0x2F, 0x00});
    feed(smf(0, 96, {track}));
    feed_maps_from_the_hooks();
    mfread();
    EXPECT_EQ(listed_times, "| 0 0 1.1.0; -1 -5208 0.0.0; ");
}

// ---- Cost ----

// Lookups add nothing, repeated ticks add nothing, and the tree stays balanced for events in
// any order: its height is at most 1.44 log2 of the count.
TEST_F(TimeMaps, MapsGrowWithDistinctTicksOnlyAndStayBalanced) {
    mf_time_maps_header(1, 96);
    for (std::int32_t t = 0; t < 100000; ++t) {
        mf_tempo_map_microseconds(t * 7);
        mf_meter_map_bar(t * 7);
    }
    EXPECT_EQ(time_map_size(0), 1);
    EXPECT_EQ(time_map_size(1), 1);
    for (int round = 0; round < 3; ++round)
        for (std::int32_t t = 0; t < 1000; ++t) mf_tempo_map_add(5, t);
    EXPECT_EQ(time_map_size(0), 2);

    const std::int32_t n = 1 << 18;
    const std::pair<const char*, std::int32_t (*)(std::int32_t)> orders[] = {
        {"rising", [](std::int32_t i) { return i; }},
        {"falling", [](std::int32_t i) { return -i; }},
        {"from both ends inwards", [](std::int32_t i) { return i % 2 == 0 ? i : (1 << 20) - i; }},
        {"scattered", [](std::int32_t i) { return static_cast<std::int32_t>((std::uint32_t(i) * 2654435761u) >> 8); }},
        {"zigzag", [](std::int32_t i) { return (i % 2 == 0 ? 1 : -1) * (i / 2) * 3 + (i % 4 == 1 ? 1 : 0); }},
    };
    for (const auto& [name, tick_of] : orders) {
        SCOPED_TRACE(name);
        mf_time_maps_header(1, 96);
        for (std::int32_t i = 0; i < n; ++i) {
            mf_tempo_map_add(tick_of(i), 500000 + i % 3);
            mf_meter_map_add(tick_of(i), 4, 2);
        }
        EXPECT_EQ(time_map_size(0), n + 1);
        EXPECT_LE(time_map_height(0), 25);  // 1.4405 log2(2^18 + 3) - 0.3277 = 25.6
        EXPECT_LE(time_map_height(1), 25);
    }
}

// ---- Against exact arithmetic ----

using Wide = __int128;

// The maps of a random file, kept as the simplest model: the breakpoints sorted by tick, a
// later one at a tick replacing the earlier.
struct Model {
    std::int16_t division;
    std::vector<std::pair<std::int64_t, std::int64_t>> tempos;  // tick, tempo; from INT32_MIN

    void add(std::int32_t tick, std::int32_t tempo) {
        auto at = std::find_if(tempos.begin(), tempos.end(), [&](const auto& b) { return b.first == tick; });
        if (at != tempos.end())
            at->second = tempo & 0xFFFFFF;
        else
            tempos.push_back({tick, tempo & 0xFFFFFF});
        std::sort(tempos.begin(), tempos.end());
    }

    // The exact time of a tick as a fraction: numerator over the divisor.
    Wide numerator(std::int64_t t) const {
        if (division < 0) {
            const int frames = 256 - ((division >> 8) & 0xFF);
            return Wide{t} * (frames == 29 ? 1001000000 : 1000000);
        }
        Wide sum = 0;
        for (std::size_t i = 0; i < tempos.size(); ++i) {
            const std::int64_t start = tempos[i].first;
            const std::int64_t end = i + 1 < tempos.size() ? tempos[i + 1].first : std::int64_t{INT32_MAX} + 1;
            const std::int64_t lo = std::max(start, std::min<std::int64_t>(t, 0));
            const std::int64_t hi = std::min(end, std::max<std::int64_t>(t, 0));
            if (hi > lo) sum += Wide{hi - lo} * tempos[i].second;
        }
        return t < 0 ? -sum : sum;
    }

    Wide divisor() const {
        if (division >= 0) return division;
        const int frames = 256 - ((division >> 8) & 0xFF);
        return Wide{division & 0xFF} * (frames == 29 ? 30000 : frames);
    }

    // Nearest integer, halves away from zero: compare twice the numerator with odd multiples.
    std::int64_t microseconds(std::int64_t t) const {
        const Wide n = numerator(t), d = divisor();
        const Wide magnitude = n < 0 ? -n : n;
        const Wide rounded = (2 * magnitude + d) / (2 * d);
        return static_cast<std::int64_t>(n < 0 ? -rounded : rounded);
    }
};

std::int32_t random_tick(std::mt19937_64& random, std::int32_t window) {
    switch (random() % 16) {
        case 0: return INT32_MIN;
        case 1: return INT32_MAX;
        default: return static_cast<std::int32_t>(static_cast<std::int64_t>(random() % (2 * window + 1)) - window);
    }
}

std::int32_t random_tempo(std::mt19937_64& random) {
    static const std::int32_t choices[] = {0, 1, 2, 3, 500000, 16777215, 0x7FFFFFFF, -5};
    if (random() % 3 == 0) return choices[random() % std::size(choices)];
    return static_cast<std::int32_t>(random() % 20000);
}

TEST_F(TimeMaps, RandomMapsAgreeWithExactArithmetic) {
    std::mt19937_64 random(15);
    const std::int16_t divisions[] = {1, 2, 3, 7, 96, 480, 960, 32767, smpte(24, 40), smpte(29, 1), smpte(29, 80),
                                      smpte(30, 3)};
    constexpr std::int32_t window = 600;
    for (int round = 0; round < 60; ++round) {
        Model model{divisions[round % std::size(divisions)], {{INT32_MIN, 500000}}};
        SCOPED_TRACE("round " + std::to_string(round) + ", division " + std::to_string(model.division));
        mf_time_maps_header(1, model.division);
        const int tempos = static_cast<int>(random() % 40);
        for (int i = 0; i < tempos; ++i) {
            const std::int32_t tick = random_tick(random, window), tempo = random_tempo(random);
            model.add(tick, tempo);
            mf_tempo_map_add(tick, tempo);
            // Lookups between the additions, as a reader makes them.
            const std::int32_t t = random_tick(random, window);
            ASSERT_EQ(mf_tempo_map_microseconds(t), model.microseconds(t)) << t;
        }
        // Times of every tick in the window and its edges, rising as in a track.
        std::vector<std::int64_t> times;
        for (std::int32_t t = -window - 2; t <= window + 2; ++t) {
            times.push_back(model.microseconds(t));
            ASSERT_EQ(mf_tempo_map_microseconds(t), times.back()) << t;
        }
        for (std::int32_t t : {INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX})
            ASSERT_EQ(mf_tempo_map_microseconds(t), model.microseconds(t)) << t;

        // The nearest tick of times of the window: the model looks at every tick of a range
        // wider by more than the ticks of a microsecond (32767 at most), where no nearest tick
        // of those times can lie outside; of equally near ones it keeps the one nearest tick 0.
        constexpr std::int32_t reach = window + 40000;
        std::vector<Wide> numerators(2 * reach + 1);
        for (std::int32_t t = -reach; t <= reach; ++t) numerators[static_cast<std::size_t>(t + reach)] = model.numerator(t);
        const Wide d = model.divisor();
        for (int q = 0; q < 30; ++q) {
            const std::int64_t lo = times[2], hi = times[times.size() - 3];  // of ticks -window and window
            const std::int64_t us = lo + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(hi - lo + 1));
            Wide best = -1;
            std::int64_t best_tick = 0;
            for (std::int32_t t = -reach; t <= reach; ++t) {
                const Wide n = numerators[static_cast<std::size_t>(t + reach)] - Wide{us} * d;
                const Wide distance = n < 0 ? -n : n;
                const bool nearer_zero = (t < 0 ? -std::int64_t{t} : t) < (best_tick < 0 ? -best_tick : best_tick);
                if (best < 0 || distance < best || (distance == best && nearer_zero)) {
                    best = distance;
                    best_tick = t;
                }
            }
            std::int32_t back = 0;
            ASSERT_EQ(mf_tempo_map_tick(us, &back), 1) << us;
            ASSERT_EQ(back, best_tick) << us;
        }
    }
}

// The meter model walks tick by tick from tick 0: a signature starts a new bar where it falls,
// a usable bar ends after its ticks, and a stretch without bars never ends by itself.
TEST_F(TimeMaps, RandomMetersAgreeWithATickByTickCount) {
    std::mt19937_64 random(1515);
    const std::int16_t divisions[] = {1, 3, 24, 96, 100};
    constexpr std::int32_t window = 3000;
    for (int round = 0; round < 80; ++round) {
        const std::int16_t division = divisions[round % std::size(divisions)];
        SCOPED_TRACE("round " + std::to_string(round) + ", division " + std::to_string(division));
        mf_time_maps_header(1, division);
        std::vector<std::pair<std::int32_t, std::pair<int, int>>> signatures = {{INT32_MIN, {4, 2}}};
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            const auto tick = static_cast<std::int32_t>(static_cast<std::int64_t>(random() % (window + 200)) - 200);
            const int numerator = static_cast<int>(random() % 8) - 1;    // -1..6
            const int power = static_cast<int>(random() % 7) - 1;        // -1..5
            mf_meter_map_add(tick, static_cast<std::int16_t>(numerator), static_cast<std::int16_t>(power));
            auto at = std::find_if(signatures.begin(), signatures.end(), [&](const auto& s) { return s.first == tick; });
            if (at != signatures.end())
                at->second = {numerator, power};
            else
                signatures.push_back({tick, {numerator, power}});
        }
        std::sort(signatures.begin(), signatures.end());
        auto in_force = [&](std::int32_t t) {
            std::pair<int, int> s{};
            for (const auto& [tick, value] : signatures)
                if (tick <= t) s = value;
            return s;
        };
        auto beat_of = [&](std::pair<int, int> s) {
            const int quarters = 4 * division;
            const int power = s.second < 0 ? 0 : s.second;  // as the listing shows it: 2^-1 is 1
            if (s.first <= 0 || quarters % (1 << power) != 0) return 0;
            return quarters >> power;
        };
        std::int64_t bar = 1, position = 0;
        std::set<std::tuple<std::int64_t, std::int32_t, std::int32_t>> triples, triples_before;
        MfTimeMap* const map = mf_time_maps_default();
        for (std::int32_t t = 0; t < window; ++t) {
            const std::pair<int, int> s = in_force(t);
            const int beat = beat_of(s);
            // Before a signature at t: the count of the meter in force at t - 1, gone on by a tick.
            const std::pair<int, int> s_before = in_force(t - 1);
            const int beat_before = beat_of(s_before);
            std::int64_t bar_before = bar, position_before = position;
            if (t > 0) {
                const bool full_before = beat_before != 0 && position + 1 == std::int64_t{s_before.first} * beat_before;
                bar_before = full_before ? bar + 1 : bar;
                position_before = full_before ? 0 : position + 1;
                const bool starts_here = std::any_of(signatures.begin(), signatures.end(), [&](const auto& x) { return x.first == t; });
                const bool bar_full = beat != 0 && position + 1 == std::int64_t{s.first} * beat;
                if (starts_here || bar_full) {
                    ++bar;
                    position = 0;
                } else {
                    ++position;
                }
            }
            const bool signature_here = std::any_of(signatures.begin(), signatures.end(), [&](const auto& x) { return x.first == t; });
            const MfBarTime before = mf_time_map_bar_before_signature(map, t);
            if (!signature_here) {
                const MfBarTime b = mf_meter_map_bar(t);
                ASSERT_EQ(std::make_tuple(before.bar, before.beat, before.tick), std::make_tuple(b.bar, b.beat, b.tick)) << t;
            } else if (beat_before == 0) {
                ASSERT_EQ(before.bar, 0) << t;
            } else {
                ASSERT_EQ(std::make_tuple(before.bar, before.beat, before.tick),
                          std::make_tuple(bar_before, static_cast<std::int32_t>(position_before / beat_before) + 1,
                                          static_cast<std::int32_t>(position_before % beat_before)))
                    << "before the signature at " << t;
            }
            if (before.bar != 0) {
                std::int32_t back = -1;
                ASSERT_EQ(mf_time_map_bar_tick_before_signature(map, before.bar, before.beat, before.tick, &back), 1) << t;
                ASSERT_EQ(back, t);
                triples_before.insert({before.bar, before.beat, before.tick});
            }
            const MfBarTime b = mf_meter_map_bar(t);
            if (beat == 0) {
                ASSERT_EQ(b.bar, 0) << t;
                continue;
            }
            ASSERT_EQ(std::make_tuple(b.bar, b.beat, b.tick),
                      std::make_tuple(bar, static_cast<std::int32_t>(position / beat) + 1,
                                      static_cast<std::int32_t>(position % beat)))
                << t;
            std::int32_t back = -1;
            ASSERT_EQ(mf_meter_map_tick(b.bar, b.beat, b.tick, &back), 1) << t;
            ASSERT_EQ(back, t);
            triples.insert({b.bar, b.beat, b.tick});
        }
        for (int q = 0; q < 2000; ++q) {  // random triples below the last bar: taken only when listed
            const auto b = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(bar));
            const auto beat = static_cast<std::int32_t>(random() % 8);
            const auto tick = static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(4 * division + 1));
            ASSERT_EQ(mf_meter_map_tick(b, beat, tick, nullptr), triples.count({b, beat, tick}))
                << b << "." << beat << "." << tick;
            ASSERT_EQ(mf_time_map_bar_tick_before_signature(map, b, beat, tick, nullptr), triples_before.count({b, beat, tick}))
                << "before a signature: " << b << "." << beat << "." << tick;
        }
    }
}

}  // namespace

namespace {

// The segments give every tick inside them, by their formula, the time and the bar form that
// the lookups give, for random maps of tick and SMPTE divisions, and each holds the tick it was
// asked for (or has no length where there is nothing to give).
TEST_F(TimeMaps, SegmentsGiveTheLookupsValuesByTheirFormula) {
    std::mt19937_64 random(4242);
    const std::int16_t divisions[] = {2, 3, 24, 96, 480, 960, 32767, smpte(25, 40), smpte(29, 80), smpte(24, 1), 1};
    std::size_t inside = 0;
    MfTimeMap* map = mf_time_maps_default();
    for (int round = 0; round < 60; ++round) {
        const std::int16_t division = divisions[round % std::size(divisions)];
        SCOPED_TRACE("round " + std::to_string(round) + ", division " + std::to_string(division));
        mf_time_maps_header(1, division);
        for (int i = 0; i < static_cast<int>(random() % 6); ++i) {
            const auto tick = static_cast<std::int32_t>(random() % 5000);
            mf_tempo_map_add(tick, static_cast<std::int32_t>(random() % 3 == 0 ? random() % 3 : random() % 0x1000000));
            mf_meter_map_add(tick, static_cast<std::int16_t>(random() % 8) - 1, static_cast<std::int16_t>(random() % 7) - 1);
        }
        for (int probe = 0; probe < 40; ++probe) {
            const std::int32_t tick = probe == 0 ? -1 : probe == 1 ? INT32_MAX : static_cast<std::int32_t>(random() % 6000);
            const MfTempoSegment time = mf_time_map_tempo_segment(map, tick);
            const MfMeterSegment meter = mf_time_map_meter_segment(map, tick);
            if (time.length != 0) {
                EXPECT_GE(tick, time.first);
                EXPECT_LT(tick - time.first, time.length);
                EXPECT_GE(time.base, 0);
                EXPECT_GE(time.per_tick, 0);
                EXPECT_GT(time.divisor, 0);
            }
            if (meter.length != 0) {
                EXPECT_GE(tick, meter.first);
                EXPECT_LT(tick - meter.first, meter.length);
            }
            for (std::int32_t step = 0; step < 3000; step += step < 300 ? 1 : 97) {
                const std::int64_t t = std::int64_t{tick} + step;
                if (t > INT32_MAX) break;
                const auto at = static_cast<std::int32_t>(t);
                if (t >= time.first && t - time.first < time.length) {
                    ASSERT_EQ((time.base + (t - time.first) * time.per_tick) / time.divisor, mf_tempo_map_microseconds(at)) << at;
                    ++inside;
                }
                if (t >= meter.first && t - meter.first < meter.length) {
                    const MfBarTime bar = mf_meter_map_bar(at);
                    const std::int64_t p = t - meter.first, in_bar = p % meter.bar_ticks;
                    ASSERT_EQ(meter.bar + p / meter.bar_ticks, bar.bar) << at;
                    ASSERT_EQ(in_bar / meter.beat_ticks + 1, bar.beat) << at;
                    ASSERT_EQ(in_bar % meter.beat_ticks, bar.tick) << at;
                    ++inside;
                }
            }
        }
    }
    EXPECT_GT(inside, 100000u);
}

}  // namespace

// A null map (of a mf_time_map_new that found no memory) is taken safely by every call, as a
// null reader or writer is: a change does nothing and says MF_ERROR where it returns a status,
// and a lookup finds nothing.
TEST(TimeMapObjects, ANullMapIsTakenSafelyByEveryCall) {
    mf_time_map_header(nullptr, 1, 96);
    mf_time_map_track_start(nullptr);
    EXPECT_EQ(mf_time_map_add_tempo(nullptr, 0, 500000), MF_ERROR);
    EXPECT_EQ(mf_time_map_add_meter(nullptr, 0, 3, 2), MF_ERROR);
    MfEvent tempo{};
    tempo.kind = MF_TEMPO;
    tempo.value[0] = 500000;
    EXPECT_EQ(mf_time_map_event(nullptr, &tempo), MF_ERROR);
    MfTimeMap* map = mf_time_map_new();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(mf_time_map_event(map, nullptr), MF_ERROR);
    mf_time_map_free(map);
    EXPECT_EQ(mf_time_map_copy(nullptr), nullptr);
    EXPECT_EQ(mf_time_map_has_seconds(nullptr), 0);
    EXPECT_EQ(mf_time_map_microseconds(nullptr, 96), 0);
    std::int32_t tick = 7;
    EXPECT_EQ(mf_time_map_tick(nullptr, 1000, &tick), 0);
    EXPECT_EQ(mf_time_map_bar_tick(nullptr, 1, 1, 0, &tick), 0);
    EXPECT_EQ(mf_time_map_bar_tick_before_signature(nullptr, 1, 1, 0, &tick), 0);
    EXPECT_EQ(tick, 7) << "no tick stored";
    for (const MfBarTime bar : {mf_time_map_bar(nullptr, 96), mf_time_map_bar_before_signature(nullptr, 96)}) {
        EXPECT_EQ(bar.bar, 0);
        EXPECT_EQ(bar.beat, 0);
        EXPECT_EQ(bar.tick, 0);
    }
    EXPECT_EQ(mf_time_map_tempo_segment(nullptr, 96).length, 0);
    EXPECT_EQ(mf_time_map_meter_segment(nullptr, 96).length, 0);
    mf_time_map_free(nullptr);
}
