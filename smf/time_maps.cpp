// time_maps.cpp: the tempo map and the meter map. Each holds its tempo events or time
// signatures as breakpoints by tick, in a balanced tree whose every subtree also sums what lies
// between its consecutive breakpoints (microseconds times the divisor, or bars). A time is then
// found in O(log n) however the events arrived, and the rising times of a track in O(1) from
// the segment of the time before.
#include "internal.h"
#include "wrap.h"

#include <cstdint>
#include <cstdlib>

namespace {

// One tempo or time signature; it holds from its tick up to the next breakpoint of its map.
struct Breakpoint {
    std::int32_t tick;
    std::int64_t value;  // tempo map: microseconds per quarter note; meter map: ticks per bar, 0: no bars
    std::int32_t beat;   // meter map: ticks per beat, 0 with no bars; tempo map: 0
    std::int32_t left, right;  // the children in the tree, -1 for none
    std::int32_t height;       // of the subtree, 1 for a leaf
    // The subtree's summary, kept by summarize():
    std::int32_t first_tick;  // its smallest tick
    std::int32_t last;        // its breakpoint of the largest tick, whose value runs on past the subtree
    std::int64_t weight;      // the spans between its consecutive breakpoints, summed
};

// What lies between a breakpoint and a later tick, in the unit that the map sums.
using SpanFunction = std::int64_t (*)(const Breakpoint& from, std::int32_t to);

struct Map {
    Breakpoint* nodes;  // heap block, null before the first breakpoint; kept across resets
    std::int32_t count;
    std::int32_t capacity;
    std::int32_t root;  // -1: empty
    SpanFunction span;
};

// The last breakpoint that a descent accepts, with the spans before it and where its segment ends.
struct Found {
    std::int32_t at;      // -1: none
    std::int64_t before;  // the spans from the map's first breakpoint up to it, summed
    std::int64_t end;     // the tick of the next breakpoint, or 2^31 for none
};

constexpr std::int64_t no_next_tick = std::int64_t{INT32_MAX} + 1;

// Tempo map: ticks x tempo, the exact microseconds times the division. A span is below
// 2^32 ticks and a tempo below 2^24, so it is below 2^56; and so is any sum of spans, for
// consecutive spans cover the tick range once: below 2^32 ticks in all, each below 2^24.
std::int64_t tempo_span(const Breakpoint& from, std::int32_t to) { return (std::int64_t{to} - from.tick) * from.value; }

// Meter map: the bars that begin between the two ticks, counted from tick 0 on (a stretch
// before tick 0 has none). A partial last bar counts as a bar, since the next signature starts
// a new one; a stretch with no bars counts as one. Each bar holds at least one tick, so any sum
// is at most 2^31, the ticks from 0 to INT32_MAX.
std::int64_t meter_span(const Breakpoint& from, std::int32_t to) {
    const std::int64_t start = from.tick > 0 ? from.tick : 0;
    const std::int64_t end = to > 0 ? to : 0;
    if (end <= start) return 0;
    if (from.value == 0) return 1;
    return (end - start + from.value - 1) / from.value;  // rounded up
}

}  // namespace

// ---- The maps' state: one file at a time ----
static Map tempo_map = {nullptr, 0, 0, -1, tempo_span};
static Map meter_map = {nullptr, 0, 0, -1, meter_span};
static std::int16_t map_format = 0;     // the header's format: 2 gives each track fresh maps
static std::int16_t map_division = 0;   // the header's division word; 0 until the header
// A tick time t lasts exactly N(t) / time_divisor microseconds. For a tick division N(t) is the
// tempo map's sum from tick 0 to t and the divisor the ticks per quarter note; for an SMPTE
// division N(t) = t x smpte_rate. time_divisor 0: the division gives no seconds.
static std::int64_t time_divisor = 0;   // 1..32767, or up to 3 x 255 or 128 x 255 for SMPTE
static std::int64_t smpte_rate = 0;     // 1,000,000, or 100,100 for 29 frames (over 3 x ticks per frame); 0: tick division
static std::int64_t tempo_origin = 0;   // the tempo map's sum from its first breakpoint to tick 0

// The segment of the last lookup of each map, so that the next one in it needs no descent.
struct TempoSegment {
    bool valid;
    std::int64_t start, end;  // its ticks: start <= t < end
    std::int64_t tempo;
    std::int64_t at_start;    // N(start)
};
static TempoSegment tempo_segment = {};

struct MeterSegment {
    bool valid;
    std::int64_t start, end;   // its ticks from tick 0 on: start <= t < end
    std::int64_t bar_ticks;    // 0: no bars
    std::int32_t beat_ticks;
    std::int32_t beats;        // per bar
    std::int64_t bars_before;  // bars from tick 0 to start
};
static MeterSegment meter_segment = {};
static MfBarTime last_bar = {};        // the answer of the last lookup in meter_segment...
static std::int64_t last_bar_tick = 0; // ...and its tick

// ---- The tree: an AVL tree of breakpoints by tick, in one growing block per map ----

static std::int32_t height_of(const Map& m, std::int32_t x) { return x == -1 ? 0 : m.nodes[x].height; }

static void summarize(Map& m, std::int32_t x) {
    Breakpoint& n = m.nodes[x];
    n.first_tick = n.tick;
    n.last = x;
    n.weight = 0;
    std::int32_t height = 0;
    if (n.left != -1) {
        const Breakpoint& l = m.nodes[n.left];
        n.first_tick = l.first_tick;
        n.weight += l.weight + m.span(m.nodes[l.last], n.tick);
        height = l.height;
    }
    if (n.right != -1) {
        const Breakpoint& r = m.nodes[n.right];
        n.last = r.last;
        n.weight += m.span(n, r.first_tick) + r.weight;
        if (r.height > height) height = r.height;
    }
    n.height = height + 1;
}

static std::int32_t rotate_right(Map& m, std::int32_t x) {
    const std::int32_t y = m.nodes[x].left;
    m.nodes[x].left = m.nodes[y].right;
    m.nodes[y].right = x;
    summarize(m, x);
    summarize(m, y);
    return y;
}

static std::int32_t rotate_left(Map& m, std::int32_t x) {
    const std::int32_t y = m.nodes[x].right;
    m.nodes[x].right = m.nodes[y].left;
    m.nodes[y].left = x;
    summarize(m, x);
    summarize(m, y);
    return y;
}

// Restores the balance at x after one insertion below it (heights of its children differ by 2 at most).
static std::int32_t rebalance(Map& m, std::int32_t x) {
    summarize(m, x);
    Breakpoint& n = m.nodes[x];
    const std::int32_t balance = height_of(m, n.left) - height_of(m, n.right);
    if (balance > 1) {
        const Breakpoint& l = m.nodes[n.left];
        if (height_of(m, l.left) < height_of(m, l.right)) n.left = rotate_left(m, n.left);
        return rotate_right(m, x);
    }
    if (balance < -1) {
        const Breakpoint& r = m.nodes[n.right];
        if (height_of(m, r.right) < height_of(m, r.left)) n.right = rotate_right(m, n.right);
        return rotate_left(m, x);
    }
    return x;
}

// Places the breakpoint `fresh`, staged just past the block's count, into the subtree x, or
// gives its value to the breakpoint already at its tick. Returns the subtree's new root; the
// depth is at most 1.44 log2 of the count, 45 for 2^31 breakpoints.
static std::int32_t place(Map& m, std::int32_t x, std::int32_t fresh) {
    if (x == -1) {
        m.count += 1;  // the staged breakpoint becomes one of the map's
        return fresh;
    }
    const Breakpoint& f = m.nodes[fresh];
    Breakpoint& n = m.nodes[x];
    if (f.tick == n.tick) {
        n.value = f.value;
        n.beat = f.beat;
        summarize(m, x);
        return x;
    }
    if (f.tick < n.tick)
        n.left = place(m, n.left, fresh);
    else
        n.right = place(m, n.right, fresh);
    return rebalance(m, x);
}

// Room for one more breakpoint: the block doubles, so n breakpoints cost O(n) copying.
static void make_room(Map& m) {
    if (m.count < m.capacity) return;
    if (m.capacity > INT32_MAX / 2) mf_fatal("malloc error!");
    const std::int32_t capacity = m.capacity == 0 ? 64 : m.capacity * 2;
    void* block = std::realloc(m.nodes, static_cast<std::size_t>(capacity) * sizeof(Breakpoint));
    if (block == nullptr) mf_fatal("malloc error!");
    m.nodes = static_cast<Breakpoint*>(block);
    m.capacity = capacity;
}

// A breakpoint per distinct tick: the block never grows with lookups or with repeated ticks.
static void map_set(Map& m, std::int32_t tick, std::int64_t value, std::int32_t beat) {
    make_room(m);
    const std::int32_t fresh = m.count;
    m.nodes[fresh] = Breakpoint{tick, value, beat, -1, -1, 1, tick, fresh, 0};
    m.root = place(m, m.root, fresh);
}

static void map_clear(Map& m) {
    m.count = 0;
    m.root = -1;
}

// Descends to the last breakpoint whose tick is at most target (by_weight false), or whose sum
// of spans before it is at most target (by_weight true; the sums rise with the ticks, for no
// span is negative). On the way down `before` is the breakpoint just left of the subtree, and
// `sum` its sum of spans; the subtree's breakpoints are to the right of it.
static Found find_last(const Map& m, bool by_weight, std::int64_t target) {
    Found found = {-1, 0, no_next_tick};
    std::int32_t before = -1;
    std::int64_t sum = 0;
    for (std::int32_t x = m.root; x != -1;) {
        const Breakpoint& n = m.nodes[x];
        std::int64_t at = sum;  // the sum before x
        std::int32_t previous = before;
        if (n.left != -1) {
            const Breakpoint& l = m.nodes[n.left];
            if (previous != -1) at += m.span(m.nodes[previous], l.first_tick);
            at += l.weight;
            previous = l.last;
        }
        if (previous != -1) at += m.span(m.nodes[previous], n.tick);
        if (by_weight ? at <= target : n.tick <= target) {
            found.at = x;
            found.before = at;
            before = x;
            sum = at;
            x = n.right;
        } else {
            found.end = n.tick;  // the last breakpoint passed on its left is the next one
            x = n.left;
        }
    }
    return found;
}


// Every lookup after a change descends again.
static void forget_segments() {
    tempo_segment.valid = false;
    meter_segment.valid = false;
}

// Each map always holds a breakpoint at INT32_MIN, the value before any event; the first call
// of all puts them in (see the end of the file).
static void start_maps_once();

// ---- Tempo map ----

constexpr std::int64_t default_tempo = 500000;  // microseconds per quarter note before any tempo

// The tempo map's sum from its first breakpoint (INT32_MIN) to tick t, below 2^56.
static std::int64_t tempo_sum_to(std::int32_t t) {
    const Found f = find_last(tempo_map, false, t);
    const Breakpoint& p = tempo_map.nodes[f.at];  // the breakpoint at INT32_MIN is at or before every tick
    return f.before + (std::int64_t{t} - p.tick) * p.value;
}

static void tempo_map_clear() {
    map_clear(tempo_map);
    map_set(tempo_map, INT32_MIN, default_tempo, 0);
    tempo_origin = tempo_sum_to(0);
}

void mf_tempo_map_add(std::int32_t tick, std::int32_t tempo) {
    start_maps_once();
    map_set(tempo_map, tick, tempo & 0xFFFFFF, 0);
    tempo_origin = tempo_sum_to(0);
    forget_segments();
}

int16_t mf_tempo_map_has_seconds() { return time_divisor != 0 ? 1 : 0; }

[[gnu::noinline]] static void find_tempo_segment(std::int32_t t) {
    start_maps_once();
    const Found f = find_last(tempo_map, false, t);
    const Breakpoint& p = tempo_map.nodes[f.at];
    tempo_segment = {true, p.tick, f.end, p.value, f.before - tempo_origin};
}

// N(t), the exact time of tick t times the divisor: below 2^56 in magnitude for a tick
// division (a sum of spans from tick 0, which cover at most 2^31 ticks, each below 2^24), and
// at most 2^31 x 10^6 < 2^51 for an SMPTE one.
static std::int64_t time_numerator(std::int32_t t) {
    if (smpte_rate != 0) return t * smpte_rate;
    if (!tempo_segment.valid || t < tempo_segment.start || t >= tempo_segment.end) find_tempo_segment(t);
    return tempo_segment.at_start + (t - tempo_segment.start) * tempo_segment.tempo;
}

// The nearest integer to n / d for d > 0, halves away from zero; |remainder| < d < 2^24, so
// twice it fits.
static std::int64_t rounded_quotient(std::int64_t n, std::int64_t d) {
    const std::int64_t q = n / d;
    const std::int64_t r = n % d;
    if (2 * r >= d) return q + 1;
    if (-2 * r >= d) return q - 1;
    return q;
}

int64_t mf_tempo_map_microseconds(std::int32_t tick) {
    if (time_divisor == 0) return 0;
    return rounded_quotient(time_numerator(tick), time_divisor);
}

// The quotient rounded down, for a positive divisor.
static std::int64_t floor_quotient(std::int64_t n, std::int64_t d) {
    const std::int64_t q = n / d;
    return n % d < 0 ? q - 1 : q;
}

// The last tick t with N(t) <= y, as a 64-bit number: INT32_MIN - 1 when there is none.
// Called with |y| below 2^57, so that y plus the origin (below 2^56) fits.
static std::int64_t last_tick_at_most(std::int64_t y) {
    if (smpte_rate != 0) {
        const std::int64_t t = floor_quotient(y, smpte_rate);
        if (t < std::int64_t{INT32_MIN}) return std::int64_t{INT32_MIN} - 1;
        return t > INT32_MAX ? INT32_MAX : t;
    }
    const std::int64_t sum = y + tempo_origin;
    const Found f = find_last(tempo_map, true, sum);
    if (f.at == -1) return std::int64_t{INT32_MIN} - 1;
    const Breakpoint& p = tempo_map.nodes[f.at];
    const std::int64_t room = f.end - 1 - p.tick;  // the ticks after p in its segment
    if (p.value == 0) return p.tick + room;  // time stands still up to the segment's end
    const std::int64_t ticks = (sum - f.before) / p.value;
    return p.tick + (ticks < room ? ticks : room);
}

// The ticks nearest to a target y = microseconds x divisor form one run, lo to hi: the last
// tick at or below it, the first at or above it, or both when equally near, each with the
// ticks of the same time beside it (a tempo of 0 lets many ticks share one time).
struct TickRun {
    std::int64_t lo, hi;
};

static TickRun nearest_ticks(std::int64_t y) {
    const std::int64_t below = last_tick_at_most(y);           // N(below) <= y
    const std::int64_t above = last_tick_at_most(y - 1) + 1;   // N(above) >= y
    if (above <= below) return {above, below};                 // ticks at exactly y
    const bool has_below = below >= INT32_MIN;
    const bool has_above = above <= INT32_MAX;
    const std::int64_t below_time = has_below ? time_numerator(static_cast<std::int32_t>(below)) : 0;
    const std::int64_t above_time = has_above ? time_numerator(static_cast<std::int32_t>(above)) : 0;
    const bool take_below = has_below && (!has_above || y - below_time <= above_time - y);
    const bool take_above = has_above && (!has_below || above_time - y <= y - below_time);
    return {take_below ? last_tick_at_most(below_time - 1) + 1 : above, take_above ? last_tick_at_most(above_time) : below};
}

// Times outside those of the ticks INT32_MIN..INT32_MAX have no tick; inside them, y is below
// 2^55 + 2^23 in magnitude. Of a run of nearest ticks the one nearest tick 0 is taken: the run
// holds tick 0 whenever it reaches past it, so that the negative side mirrors the positive.
int16_t mf_tempo_map_tick(int64_t microseconds, std::int32_t* tick) {
    if (time_divisor == 0) return 0;
    if (microseconds < mf_tempo_map_microseconds(INT32_MIN) || microseconds > mf_tempo_map_microseconds(INT32_MAX)) return 0;
    const TickRun run = nearest_ticks(microseconds * time_divisor);
    std::int64_t t = 0;
    if (microseconds >= 0)
        t = run.lo > 0 ? run.lo : 0;
    else
        t = run.hi < 0 ? run.hi : 0;
    if (tick != nullptr) *tick = wrap32(t);
    return 1;
}

// ---- Meter map ----

// The beat of a signature in ticks, 4 x division / 2^power, or 0 where it is not a whole
// number of ticks (or the division is not a tick division). 4 x 32767 is below 2^17, so a
// power of 17 or more never divides it and is not shifted by.
static std::int32_t beat_ticks(std::int16_t power) {
    if (map_division <= 0 || power < 0 || power >= 17) return 0;
    const std::int32_t quarters = 4 * std::int32_t{map_division};
    const std::int32_t unit = std::int32_t{1} << power;
    return quarters % unit == 0 ? quarters / unit : 0;
}

// A bar is at most 32767 beats of at most 131068 ticks: below 2^32.
static void meter_set(std::int32_t tick, std::int16_t numerator, std::int16_t power) {
    const std::int32_t beat = numerator > 0 ? beat_ticks(power) : 0;
    map_set(meter_map, tick, std::int64_t{numerator} * beat, beat);
}

static void meter_map_clear() {
    map_clear(meter_map);
    meter_set(INT32_MIN, 4, 2);  // 4/4 before any time signature
}

void mf_meter_map_add(std::int32_t tick, std::int16_t numerator, std::int16_t denominator_power) {
    start_maps_once();
    meter_set(tick, numerator, denominator_power);
    forget_segments();
}

[[gnu::noinline]] static void find_meter_segment(std::int32_t t) {
    start_maps_once();
    const Found f = find_last(meter_map, false, t);
    const Breakpoint& p = meter_map.nodes[f.at];
    const std::int32_t beats = p.beat != 0 ? static_cast<std::int32_t>(p.value / p.beat) : 0;
    meter_segment = {true, p.tick > 0 ? p.tick : 0, f.end, p.value, p.beat, beats, f.before};
    last_bar.valid = 0;
}

// Bar, beat and tick by division: the position in the segment is below 2^31, a bar below 2^32
// ticks, and the bar number at most 2^31.
[[gnu::noinline]] static MfBarTime divide_into_bars(std::int64_t t) {
    const MeterSegment& s = meter_segment;
    const std::int64_t position = t - s.start;
    const std::int64_t in_bar = position % s.bar_ticks;
    return {s.bars_before + position / s.bar_ticks + 1, static_cast<std::int32_t>(in_bar / s.beat_ticks) + 1,
            static_cast<std::int32_t>(in_bar % s.beat_ticks), 1};
}

// Most lookups fall in the beat of the one before, or in the beat after it: those are counted
// on from it without a division.
static MfBarTime bar_time(std::int32_t t) {
    const MeterSegment& s = meter_segment;
    if (last_bar.valid != 0 && t >= last_bar_tick) {
        const std::int64_t tick = last_bar.tick + (t - last_bar_tick);
        if (tick < s.beat_ticks) return {last_bar.bar, last_bar.beat, static_cast<std::int32_t>(tick), 1};
        if (tick < 2 * std::int64_t{s.beat_ticks}) {
            const std::int32_t in_next = static_cast<std::int32_t>(tick - s.beat_ticks);
            if (last_bar.beat < s.beats) return {last_bar.bar, last_bar.beat + 1, in_next, 1};
            return {last_bar.bar + 1, 1, in_next, 1};
        }
    }
    return divide_into_bars(t);
}

MfBarTime mf_meter_map_bar(std::int32_t tick) {
    if (tick < 0) return MfBarTime{0, 0, 0, 0};
    if (!meter_segment.valid || tick < meter_segment.start || tick >= meter_segment.end) find_meter_segment(tick);
    if (meter_segment.bar_ticks == 0) return MfBarTime{0, 0, 0, 0};
    last_bar = bar_time(tick);
    last_bar_tick = tick;
    return last_bar;
}

// The segment that holds the bar is the last one with fewer bars before it. Its start plus
// whole bars, beats and the tick must stay inside it: a partial last bar holds fewer beats.
int16_t mf_meter_map_tick(int64_t bar, std::int32_t beat, std::int32_t tick_in_beat, std::int32_t* tick) {
    if (map_division <= 0 || bar < 1 || beat < 1 || tick_in_beat < 0) return 0;
    start_maps_once();
    const Found f = find_last(meter_map, true, bar - 1);  // the breakpoint at INT32_MIN has 0 bars before it
    const Breakpoint& p = meter_map.nodes[f.at];
    if (p.value == 0 || beat > p.value / p.beat || tick_in_beat >= p.beat) return 0;
    const std::int64_t start = p.tick > 0 ? p.tick : 0;
    const std::int64_t whole_bars = bar - 1 - f.before;  // 0 or more
    if (whole_bars > (f.end - 1 - start) / p.value) return 0;  // then whole_bars x bar ticks < 2^32
    const std::int64_t t = start + whole_bars * p.value + std::int64_t{beat - 1} * p.beat + tick_in_beat;
    if (t >= f.end) return 0;
    if (tick != nullptr) *tick = static_cast<std::int32_t>(t);
    return 1;
}

// ---- Both maps ----

// The divisor and rate of the header's division word: positive, ticks per quarter note;
// negative, minus the frames per second in the high byte (1..128) and the ticks per frame in
// the low one, where 29 frames means 30000/1001: 1,000,000 x 1001 / 30000 = 100,100 / 3.
static void take_division(std::int16_t division) {
    map_division = division;
    time_divisor = division > 0 ? division : 0;
    smpte_rate = 0;
    if (division >= 0) return;
    const std::int32_t frames = -signed_byte(static_cast<std::uint16_t>(division) >> 8);
    const std::int32_t ticks_per_frame = division & 0xFF;
    if (ticks_per_frame == 0) return;
    smpte_rate = frames == 29 ? 100100 : 1000000;
    time_divisor = frames == 29 ? 3 * ticks_per_frame : frames * ticks_per_frame;
}

static void clear_maps() {
    tempo_map_clear();
    meter_map_clear();
    forget_segments();
}

void mf_time_maps_header(std::int16_t format, std::int16_t division) {
    map_format = format;
    take_division(division);
    clear_maps();
}

static void start_maps_once() {
    if (tempo_map.root == -1) clear_maps();
}

void mf_time_maps_track_start() {
    if (map_format == 2) clear_maps();
}

void time_maps_reset() { mf_time_maps_header(0, 0); }

std::int32_t time_map_size(std::int16_t meter) { return meter != 0 ? meter_map.count : tempo_map.count; }
std::int32_t time_map_height(std::int16_t meter) {
    const Map& m = meter != 0 ? meter_map : tempo_map;
    return height_of(m, m.root);
}
