// time_maps.cpp: the tempo map and the meter map. Each holds its tempo events or time
// signatures as breakpoints by tick in a balanced tree, whose every subtree also sums what lies
// between its consecutive breakpoints (microseconds times the divisor, or bars). A time is
// found in O(log n) however the events arrived; the rising times of a track are counted on
// from the time before, segment by segment, without a descent or a division. Each map object
// holds all of its state; the hook interface's calls work one default object.
#include "internal.h"
#include "quotient.h"
#include "wrap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// One tempo or time signature; it holds from its tick up to the next breakpoint of its map.
struct Breakpoint {
    std::int32_t tick;
    std::int32_t value;        // tempo map: microseconds per quarter note; meter map: ticks per beat, 0: no bars
    std::int32_t beats;        // meter map: beats per bar, 0 with no bars; tempo map: 0
    std::int32_t left, right;  // the children in the tree, -1 for none
    std::int32_t height;       // of the subtree, 1 for a leaf
    // The subtree's summary, kept by summarize():
    std::int32_t first_tick;  // its smallest tick
    std::int32_t last;        // its breakpoint of the largest tick, whose value runs on past the subtree
    std::int64_t weight;      // the spans between its consecutive breakpoints, summed
};

static_assert(sizeof(Breakpoint) == 40, "the memory of a map is 40 bytes a breakpoint");

// What lies between a breakpoint and a later tick, in the unit that the map sums.
using SpanFunction = std::int64_t (*)(const Breakpoint& from, std::int32_t to);

struct Map {
    Breakpoint* nodes;  // heap block, null before the first breakpoint; kept across resets
    std::int32_t count;
    std::int32_t capacity;
    std::int32_t root;  // -1: empty
    SpanFunction span;
};

// A segment of a map: a breakpoint with the sum of spans before it, and the breakpoints after
// it that an in-order walk has still to visit, the next one on top. A descent makes it; the
// walk then moves on to the next segment in O(1) (amortized), until the map changes.
struct Cursor {
    std::int32_t at;
    std::int64_t before;
    std::int32_t depth;
    std::int32_t pending[64];  // an AVL tree of fewer than 2^30 breakpoints is at most 44 high
};

// The last breakpoint that a descent by weight accepts, the spans before it, and where its
// segment ends.
struct Found {
    std::int32_t at;      // -1: none
    std::int64_t before;  // the spans from the map's first breakpoint up to it, summed
    std::int64_t end;     // the tick of the next breakpoint, or 2^31 for none
};

constexpr std::int64_t no_next_tick = std::int64_t{INT32_MAX} + 1;

// Tempo map: ticks x tempo, the exact microseconds times the division. A span is below 2^32
// ticks and a tempo below 2^24, so it is below 2^56; and so is any sum of spans, for
// consecutive spans cover the tick range once: below 2^32 ticks in all, each below 2^24.
std::int64_t tempo_span(const Breakpoint& from, std::int32_t to) { return (std::int64_t{to} - from.tick) * from.value; }

// The ticks of a bar of the meter map, below 32767 x 131068 < 2^32.
std::int64_t bar_ticks(const Breakpoint& b) { return std::int64_t{b.beats} * b.value; }

// Meter map: the bars that begin between the two ticks, counted from tick 0 on (a stretch
// before tick 0 has none). A partial last bar counts as a bar, since the next signature starts
// a new one; a stretch with no bars counts as one. Each bar holds at least one tick, so any sum
// is at most 2^31, the ticks from 0 to INT32_MAX.
std::int64_t meter_span(const Breakpoint& from, std::int32_t to) {
    const std::int64_t start = from.tick > 0 ? from.tick : 0;
    const std::int64_t end = to > 0 ? to : 0;
    if (end <= start) return 0;
    const std::int64_t bar = bar_ticks(from);
    if (bar == 0) return 1;
    return (end - start + bar - 1) / bar;  // rounded up
}

// The tempo segment of the last lookup.
struct TempoSegment {
    std::int64_t start, end;  // its ticks: start <= t < end; none while start > end
    std::int64_t tempo;       // N per tick
    std::int64_t at_start;    // N(start)
};

// The part from tick 0 on of the tempo segment of the last lookup, where a lookup needs no more
// than a few multiplications.
struct TimeWindow {
    std::int64_t start;     // at least 0
    std::uint64_t length;   // its ticks; 0: none (always while the divisor is 0 or 1)
    std::uint64_t at_start; // N(start) + half the divisor, rounded down
    std::uint64_t tempo;
};

// The meter segment of the last lookup, from tick 0 on.
struct MeterSegment {
    std::int64_t start, end;   // its ticks: start <= t < end, start >= 0; none while start > end
    std::int64_t bar_ticks;    // 0: no bars
    std::int32_t beat_ticks;   // 0: no bars
    std::int32_t beats;        // per bar
    std::int64_t bars_before;  // bars from tick 0 to start
};

// The beat of the last lookup, as far as it lies in its meter segment, where a lookup needs
// no more than a subtraction.
struct BeatWindow {
    std::int64_t start;    // the beat's first tick
    std::uint64_t length;  // its ticks in the segment; 0: none
    std::int64_t bar;
    std::int32_t beat;
};

}  // namespace

constexpr TempoSegment no_tempo_segment = {INT64_MAX, INT64_MIN, 0, 0};
constexpr MeterSegment no_meter_segment = {INT64_MAX, INT64_MIN, 0, 0, 0, 0};

// ---- The state of a map object ----
struct MfTimeMap {
    Map tempo_map;
    Map meter_map;
    Cursor tempo_cursor;
    Cursor meter_cursor;
    std::int16_t format;    // the header's format: 2 gives each track fresh maps
    std::int16_t division;  // the header's division word; 0 until the header
    // Tick t lies exactly N(t) / time_divisor microseconds after tick 0. For a tick division N(t)
    // is the tempo map's sum of spans from tick 0 to t, and the divisor the ticks per quarter
    // note; for an SMPTE division N(t) = t x smpte_rate. time_divisor 0: the division gives no
    // seconds.
    std::int64_t time_divisor;  // 1..32767: ticks per quarter, 3 x ticks per frame, or frames x ticks per frame
    std::int64_t smpte_rate;    // 1,000,000, or 100,100 for 29 frames; 0: a tick division
    std::int64_t tempo_origin;  // the tempo map's sum of spans from INT32_MIN to tick 0
    Reciprocal reciprocal;      // of the divisor, when it is 2 or more (quotient.h)
    TempoSegment tempo_segment;
    TimeWindow time_window;
    MeterSegment meter_segment;
    BeatWindow beat_window;
};

// A map with nothing in it yet, not even its breakpoints at INT32_MIN (map_start puts them in).
constexpr MfTimeMap empty_time_map() {
    return MfTimeMap{{nullptr, 0, 0, -1, tempo_span}, {nullptr, 0, 0, -1, meter_span}, {}, {}, 0, 0, 0, 0, 0, {0, 0},
                     no_tempo_segment, {}, no_meter_segment, {}};
}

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

// Restores the balance at x after one insertion below it (the heights of its children
// differ by 2 at most).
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
// recursion is as deep as the tree, 44 at most.
static std::int32_t place(Map& m, std::int32_t x, std::int32_t fresh) {
    if (x == -1) {
        m.count += 1;  // the staged breakpoint becomes one of the map's
        return fresh;
    }
    const Breakpoint& f = m.nodes[fresh];
    Breakpoint& n = m.nodes[x];
    if (f.tick == n.tick) {
        n.value = f.value;
        n.beats = f.beats;
        summarize(m, x);
        return x;
    }
    if (f.tick < n.tick)
        n.left = place(m, n.left, fresh);
    else
        n.right = place(m, n.right, fresh);
    return rebalance(m, x);
}

// Room for one more breakpoint: the block doubles, so n breakpoints cost O(n) copying. The
// count stays below 2^30. False, the map unchanged, when there is no memory.
static bool make_room(Map& m) {
    if (m.count < m.capacity) return true;
    if (m.capacity > INT32_MAX / 2) return false;
    const std::int32_t capacity = m.capacity == 0 ? 64 : m.capacity * 2;
    void* block = std::realloc(m.nodes, static_cast<std::size_t>(capacity) * sizeof(Breakpoint));
    if (block == nullptr) return false;
    m.nodes = static_cast<Breakpoint*>(block);
    m.capacity = capacity;
    return true;
}

// A breakpoint per distinct tick: the block never grows with lookups or with repeated ticks.
static bool map_set(Map& m, std::int32_t tick, std::int32_t value, std::int32_t beats) {
    if (!make_room(m)) return false;
    const std::int32_t fresh = m.count;
    m.nodes[fresh] = Breakpoint{tick, value, beats, -1, -1, 1, tick, fresh, 0};
    m.root = place(m, m.root, fresh);
    return true;
}

static void map_clear(Map& m) {
    m.count = 0;
    m.root = -1;
}

// ---- Descents ----

// The sum of spans before breakpoint x, from the breakpoint just left of its subtree
// (`before`, -1 for none) and that one's sum.
static std::int64_t sum_before(const Map& m, std::int32_t x, std::int32_t before, std::int64_t sum) {
    const Breakpoint& n = m.nodes[x];
    std::int32_t previous = before;
    if (n.left != -1) {
        const Breakpoint& l = m.nodes[n.left];
        if (previous != -1) sum += m.span(m.nodes[previous], l.first_tick);
        sum += l.weight;
        previous = l.last;
    }
    if (previous != -1) sum += m.span(m.nodes[previous], n.tick);
    return sum;
}

// Descends to the last breakpoint whose sum of spans before it is at most target; the sums
// rise with the ticks, for no span is negative.
static Found find_last_by_weight(const Map& m, std::int64_t target) {
    Found found = {-1, 0, no_next_tick};
    std::int32_t before = -1;  // the breakpoint just left of the subtree x
    std::int64_t sum = 0;      // its sum of spans
    for (std::int32_t x = m.root; x != -1;) {
        const std::int64_t at = sum_before(m, x, before, sum);
        if (at <= target) {
            found.at = x;
            found.before = at;
            before = x;
            sum = at;
            x = m.nodes[x].right;
        } else {
            found.end = m.nodes[x].tick;  // the last breakpoint passed on its left is the next one
            x = m.nodes[x].left;
        }
    }
    return found;
}

// Puts the cursor on the last breakpoint at or before tick t (the one at INT32_MIN is always
// there); every breakpoint passed on its left waits in `pending`.
static void cursor_seek(const Map& m, Cursor& c, std::int32_t t) {
    c.at = m.root;  // replaced on the way down, by INT32_MIN's breakpoint at the latest
    c.before = 0;
    c.depth = 0;
    std::int32_t before = -1;
    std::int64_t sum = 0;
    for (std::int32_t x = m.root; x != -1;) {
        const Breakpoint& n = m.nodes[x];
        if (n.tick <= t) {
            sum = sum_before(m, x, before, sum);
            before = x;
            c.at = x;
            c.before = sum;
            x = n.right;
        } else {
            c.pending[c.depth++] = x;
            x = n.left;
        }
    }
}

// The tick where the cursor's segment ends: the next breakpoint's, or 2^31.
static std::int64_t cursor_end(const Map& m, const Cursor& c) {
    return c.depth == 0 ? no_next_tick : m.nodes[c.pending[c.depth - 1]].tick;
}

// Moves the cursor to the next breakpoint, which must exist, and queues the left edge of that
// one's right subtree.
static void cursor_next(const Map& m, Cursor& c) {
    const std::int32_t next = c.pending[--c.depth];
    c.before += m.span(m.nodes[c.at], m.nodes[next].tick);
    c.at = next;
    for (std::int32_t x = m.nodes[next].right; x != -1; x = m.nodes[x].left) c.pending[c.depth++] = x;
}

// Every lookup after a change of a map starts afresh.
static void forget_segments(MfTimeMap& m) {
    m.tempo_segment = no_tempo_segment;
    m.time_window.length = 0;
    m.meter_segment = no_meter_segment;
    m.beat_window.length = 0;
}

// A lookup within reach of the last segment's end walks there; one farther away descends.
constexpr int walk_limit = 8;

// ---- Tempo map ----

constexpr std::int32_t default_tempo = 500000;  // microseconds per quarter note before any tempo

// The tempo map's sum of spans from INT32_MIN to tick t, below 2^56.
static std::int64_t tempo_sum_to(const MfTimeMap& m, std::int32_t t) {
    Cursor c;
    cursor_seek(m.tempo_map, c, t);
    return c.before + (std::int64_t{t} - m.tempo_map.nodes[c.at].tick) * m.tempo_map.nodes[c.at].value;
}

// Each map always holds a breakpoint at INT32_MIN, the value before any event. Once a map has
// room for it, clearing needs no memory.
static bool tempo_map_clear(MfTimeMap& m) {
    map_clear(m.tempo_map);
    if (!map_set(m.tempo_map, INT32_MIN, default_tempo, 0)) return false;
    m.tempo_origin = tempo_sum_to(m, 0);
    return true;
}

static bool add_tempo(MfTimeMap& m, std::int32_t tick, std::int32_t tempo) {
    if (!map_set(m.tempo_map, tick, tempo & 0xFFFFFF, 0)) return false;
    m.tempo_origin = tempo_sum_to(m, 0);
    forget_segments(m);
    return true;
}

// The segment's part from tick 0 on, for the quick lookups.
static void open_time_window(MfTimeMap& m) {
    const TempoSegment& s = m.tempo_segment;
    const std::int64_t start = s.start > 0 ? s.start : 0;
    m.time_window.start = start;
    m.time_window.length = m.time_divisor >= 2 && s.end > start ? static_cast<std::uint64_t>(s.end - start) : 0;
    m.time_window.at_start = static_cast<std::uint64_t>(s.at_start + (start - s.start) * s.tempo + m.time_divisor / 2);
    m.time_window.tempo = static_cast<std::uint64_t>(s.tempo);
}

static void take_tempo_cursor(MfTimeMap& m) {
    const Breakpoint& b = m.tempo_map.nodes[m.tempo_cursor.at];
    m.tempo_segment = {b.tick, cursor_end(m.tempo_map, m.tempo_cursor), b.value, m.tempo_cursor.before - m.tempo_origin};
    open_time_window(m);
}

// The segment of tick t: for an SMPTE division one over all ticks; otherwise the cursor's,
// walked on or put there by a descent.
[[gnu::noinline]] static void find_tempo_segment(MfTimeMap& m, std::int32_t t) {
    if (m.smpte_rate != 0) {
        m.tempo_segment = {INT32_MIN, no_next_tick, m.smpte_rate, std::int64_t{INT32_MIN} * m.smpte_rate};
        open_time_window(m);
        return;
    }
    TempoSegment& s = m.tempo_segment;
    if (t >= s.start && s.start <= s.end) {
        for (int steps = 0; steps < walk_limit && t >= s.end; ++steps) {
            cursor_next(m.tempo_map, m.tempo_cursor);  // the next breakpoint exists: t is at or past it
            take_tempo_cursor(m);
        }
        if (t < s.end) return;
    }
    cursor_seek(m.tempo_map, m.tempo_cursor, t);
    take_tempo_cursor(m);
}

// N(t), the exact time of tick t times the divisor: below 2^56 in magnitude for a tick
// division (a sum of spans from tick 0, which cover at most 2^31 ticks, each below 2^24), and
// at most 2^31 x 10^6 < 2^51 for an SMPTE one.
static std::int64_t time_numerator(MfTimeMap& m, std::int32_t t) {
    if (t < m.tempo_segment.start || t >= m.tempo_segment.end) find_tempo_segment(m, t);
    return m.tempo_segment.at_start + (t - m.tempo_segment.start) * m.tempo_segment.tempo;
}

// The nearest integer to n / divisor, halves away from zero. For n >= 0 that is
// floor((n + floor(divisor / 2)) / divisor): an exact half needs an even divisor.
static std::int64_t rounded_time(const MfTimeMap& m, std::int64_t n) {
    const auto magnitude = static_cast<std::uint64_t>(n < 0 ? -n : n) + static_cast<std::uint64_t>(m.time_divisor / 2);
    const auto rounded = static_cast<std::int64_t>(m.time_divisor == 1 ? magnitude : quotient(magnitude, m.reciprocal));
    return n < 0 ? -rounded : rounded;
}

[[gnu::noinline]] static std::int64_t microseconds_elsewhere(MfTimeMap& m, std::int32_t tick) {
    if (m.time_divisor == 0) return 0;
    return rounded_time(m, time_numerator(m, tick));
}

// Most lookups fall in the window of the one before: a multiplication and a division by
// multiplication. No division instruction: one for every line of a listing would cost more
// than all the rest of the lookup.
static std::int64_t microseconds(MfTimeMap& m, std::int32_t tick) {
    const TimeWindow& w = m.time_window;
    const auto ticks = static_cast<std::uint64_t>(tick - w.start);  // wraps for a tick before the window
    if (ticks >= w.length) return microseconds_elsewhere(m, tick);
    return static_cast<std::int64_t>(quotient(w.at_start + ticks * w.tempo, m.reciprocal));  // below 2^56 + 2^14
}

// The window of the lookup of the tick, when it holds the tick.
static MfTempoSegment tempo_segment_of(MfTimeMap& m, std::int32_t tick) {
    microseconds(m, tick);
    const TimeWindow& w = m.time_window;
    if (static_cast<std::uint64_t>(tick - w.start) >= w.length) return MfTempoSegment{0, 0, 0, 0, 0};
    return MfTempoSegment{w.start, static_cast<std::int64_t>(w.length), static_cast<std::int64_t>(w.at_start),
                          static_cast<std::int64_t>(w.tempo), m.time_divisor};
}

// The quotient rounded down, for a positive divisor.
static std::int64_t floor_quotient(std::int64_t n, std::int64_t d) {
    const std::int64_t q = n / d;
    return n % d < 0 ? q - 1 : q;
}

// The last tick t with N(t) <= y, as a 64-bit number: INT32_MIN - 1 when there is none.
// Called with |y| below 2^56, so that y plus the origin (below 2^56) fits.
static std::int64_t last_tick_at_most(const MfTimeMap& m, std::int64_t y) {
    if (m.smpte_rate != 0) {
        const std::int64_t t = floor_quotient(y, m.smpte_rate);
        if (t < std::int64_t{INT32_MIN}) return std::int64_t{INT32_MIN} - 1;
        return t > INT32_MAX ? INT32_MAX : t;
    }
    const std::int64_t sum = y + m.tempo_origin;
    const Found f = find_last_by_weight(m.tempo_map, sum);
    if (f.at == -1) return std::int64_t{INT32_MIN} - 1;
    const Breakpoint& p = m.tempo_map.nodes[f.at];
    const std::int64_t room = f.end - 1 - p.tick;  // the ticks after p in its segment
    if (p.value == 0) return p.tick + room;        // time stands still up to the segment's end
    const std::int64_t ticks = (sum - f.before) / p.value;
    return p.tick + (ticks < room ? ticks : room);
}

// The ticks nearest to a target y = microseconds x divisor form one run, lo to hi: the last
// tick at or below it, the first at or above it, or both when equally near, each with the
// ticks of the same time beside it (a tempo of 0 lets many ticks share one time).
struct TickRun {
    std::int64_t lo, hi;
};

static TickRun nearest_ticks(MfTimeMap& m, std::int64_t y) {
    const std::int64_t below = last_tick_at_most(m, y);          // N(below) <= y
    const std::int64_t above = last_tick_at_most(m, y - 1) + 1;  // N(above) >= y
    if (above <= below) return {above, below};                   // ticks at exactly y
    const bool has_below = below >= INT32_MIN;
    const bool has_above = above <= INT32_MAX;
    const std::int64_t below_time = has_below ? time_numerator(m, static_cast<std::int32_t>(below)) : 0;
    const std::int64_t above_time = has_above ? time_numerator(m, static_cast<std::int32_t>(above)) : 0;
    const bool take_below = has_below && (!has_above || y - below_time <= above_time - y);
    const bool take_above = has_above && (!has_below || above_time - y <= y - below_time);
    return {take_below ? last_tick_at_most(m, below_time - 1) + 1 : above,
            take_above ? last_tick_at_most(m, above_time) : below};
}

// Times outside those of the ticks INT32_MIN..INT32_MAX have no tick; inside them, y is below
// 2^55 + 2^15 in magnitude. Of a run of nearest ticks the one nearest tick 0 is taken: the run
// holds tick 0 whenever it reaches past it, so that the negative side mirrors the positive.
static std::int16_t tick_at(MfTimeMap& m, std::int64_t us, std::int32_t* tick) {
    if (m.time_divisor == 0) return 0;
    if (us < microseconds(m, INT32_MIN) || us > microseconds(m, INT32_MAX)) return 0;
    const TickRun run = nearest_ticks(m, us * m.time_divisor);
    std::int64_t t = 0;
    if (us >= 0)
        t = run.lo > 0 ? run.lo : 0;
    else
        t = run.hi < 0 ? run.hi : 0;
    if (tick != nullptr) *tick = wrap32(t);
    return 1;
}

// ---- Meter map ----

// The beat of a signature in ticks, 4 x division / 2^power, or 0 where it is not a whole
// number of ticks (or the division is not a tick division). 4 x 32767 is below 2^17, so a
// power of 17 or more never divides it and is not shifted by. A negative power (an exponent
// byte of 0x80 or above, widened) counts as 0, a whole note: a listing shows its denominator
// as 1, and so does the file that is written back from that listing.
static std::int32_t beat_ticks(const MfTimeMap& m, std::int16_t power) {
    if (power < 0) power = 0;
    if (m.division <= 0 || power >= 17) return 0;
    const std::int32_t quarters = 4 * std::int32_t{m.division};
    const std::int32_t unit = std::int32_t{1} << power;
    return quarters % unit == 0 ? quarters / unit : 0;
}

static bool meter_set(MfTimeMap& m, std::int32_t tick, std::int16_t numerator, std::int16_t power) {
    const std::int32_t beat = numerator > 0 ? beat_ticks(m, power) : 0;
    return map_set(m.meter_map, tick, beat, beat != 0 ? numerator : 0);
}

static bool meter_map_clear(MfTimeMap& m) {
    map_clear(m.meter_map);
    return meter_set(m, INT32_MIN, 4, 2);  // 4/4 before any time signature
}

static bool add_meter(MfTimeMap& m, std::int32_t tick, std::int16_t numerator, std::int16_t denominator_power) {
    if (!meter_set(m, tick, numerator, denominator_power)) return false;
    forget_segments(m);
    return true;
}

static void take_meter_cursor(MfTimeMap& m) {
    const Breakpoint& b = m.meter_map.nodes[m.meter_cursor.at];
    m.meter_segment = {b.tick > 0 ? b.tick : 0, cursor_end(m.meter_map, m.meter_cursor), bar_ticks(b), b.value, b.beats,
                       m.meter_cursor.before};
}

// The segment of tick t (0 or more): the cursor's, walked on or put there by a descent.
static void find_meter_segment(MfTimeMap& m, std::int32_t t) {
    m.beat_window.length = 0;
    MeterSegment& s = m.meter_segment;
    if (t >= s.start && s.start <= s.end) {
        for (int steps = 0; steps < walk_limit && t >= s.end; ++steps) {
            cursor_next(m.meter_map, m.meter_cursor);
            take_meter_cursor(m);
        }
        if (t < s.end) return;
    }
    cursor_seek(m.meter_map, m.meter_cursor, t);
    take_meter_cursor(m);
}

// The beat that starts at tick start becomes the window: up to its end or the segment's.
static MfBarTime open_beat_window(MfTimeMap& m, std::int64_t start, std::int64_t bar, std::int32_t beat, std::int64_t t) {
    const std::int64_t room = m.meter_segment.end - start;
    m.beat_window = {start, static_cast<std::uint64_t>(room < m.meter_segment.beat_ticks ? room : m.meter_segment.beat_ticks),
                     bar, beat};
    return MfBarTime{bar, beat, static_cast<std::int32_t>(t - start)};
}

// A tick in one of the few beats after the window is counted on from it, beat by beat.
static bool in_beats_after_window(MfTimeMap& m, std::int64_t t, MfBarTime* time) {
    const MeterSegment& s = m.meter_segment;
    if (m.beat_window.length == 0 || t < m.beat_window.start) return false;
    std::int64_t start = m.beat_window.start;
    std::int64_t bar = m.beat_window.bar;
    std::int32_t beat = m.beat_window.beat;
    for (int steps = 0; steps < 4; ++steps) {
        start += s.beat_ticks;
        if (beat < s.beats) {
            ++beat;
        } else {
            ++bar;
            beat = 1;
        }
        if (t < start + s.beat_ticks) {
            *time = open_beat_window(m, start, bar, beat, t);
            return true;
        }
    }
    return false;
}

// Bar, beat and tick by division: the position in the segment is below 2^31, a bar below 2^32
// ticks, and the bar number at most 2^31.
[[gnu::noinline]] static MfBarTime bar_elsewhere(MfTimeMap& m, std::int32_t t) {
    if (t < 0) return MfBarTime{0, 0, 0};
    if (t < m.meter_segment.start || t >= m.meter_segment.end) find_meter_segment(m, t);
    const MeterSegment& s = m.meter_segment;
    if (s.bar_ticks == 0) return MfBarTime{0, 0, 0};
    MfBarTime time;
    if (in_beats_after_window(m, t, &time)) return time;
    const std::int64_t position = t - s.start;
    const std::int64_t in_bar = position % s.bar_ticks;
    const std::int64_t in_beat = in_bar % s.beat_ticks;
    return open_beat_window(m, t - in_beat, s.bars_before + position / s.bar_ticks + 1,
                            static_cast<std::int32_t>(in_bar / s.beat_ticks) + 1, t);
}

// Most lookups fall in the beat of the one before.
static MfBarTime bar_of(MfTimeMap& m, std::int32_t tick) {
    const BeatWindow& w = m.beat_window;
    const auto ticks = static_cast<std::uint64_t>(tick - w.start);  // wraps for a tick before the window
    if (ticks >= w.length) return bar_elsewhere(m, tick);
    return MfBarTime{w.bar, w.beat, static_cast<std::int32_t>(ticks)};
}

// The whole meter segment of the tick, from tick 0 on.
static MfMeterSegment meter_segment_of(MfTimeMap& m, std::int32_t tick) {
    MfMeterSegment w{0, 0, 0, 0, 0};
    if (tick < 0 || m.division <= 0) return w;
    if (tick < m.meter_segment.start || tick >= m.meter_segment.end) find_meter_segment(m, tick);
    const MeterSegment& s = m.meter_segment;
    if (s.bar_ticks < 2 || s.beat_ticks < 2) return w;
    const std::int64_t end = s.end < std::int64_t{INT32_MAX} + 1 ? s.end : std::int64_t{INT32_MAX} + 1;
    w.first = s.start;
    w.length = end - s.start;
    w.bar = s.bars_before + 1;
    w.bar_ticks = s.bar_ticks;
    w.beat_ticks = s.beat_ticks;
    return w;
}

// Where a time signature stands at tick t itself, the bar form of t under the signatures
// before it: the place in the bar in progress there, which the signature cuts short, or the
// start of the next bar where t falls on a bar line. Elsewhere the bar form of t.
static MfBarTime bar_before_signature(MfTimeMap& m, std::int32_t t) {
    if (t < 0 || m.division <= 0) return bar_of(m, t);  // no bars
    Cursor c;
    cursor_seek(m.meter_map, c, t);
    if (m.meter_map.nodes[c.at].tick != t) return bar_of(m, t);
    cursor_seek(m.meter_map, c, t - 1);  // the signature before it: INT32_MIN's at the latest
    const Breakpoint& p = m.meter_map.nodes[c.at];
    const std::int64_t bar = bar_ticks(p);
    if (bar == 0) return MfBarTime{0, 0, 0};
    const std::int64_t position = std::int64_t{t} - (p.tick > 0 ? p.tick : 0);  // below 2^31
    const std::int64_t in_bar = position % bar;
    return MfBarTime{c.before + position / bar + 1, static_cast<std::int32_t>(in_bar / p.value) + 1,
                     static_cast<std::int32_t>(in_bar % p.value)};
}

// The segment that holds the bar is the last one with fewer bars before it. Its start plus
// whole bars, beats and the tick must stay inside it: a partial last bar holds fewer beats.
// With `to_next`, also the ticks of signatures in their bar form before them (which the caller
// checks): the place just past a bar that the next signature cuts short, and the first tick of
// a stretch without bars.
static std::int16_t tick_of_bar(const MfTimeMap& m, std::int64_t bar, std::int32_t beat, std::int32_t tick_in_beat,
                                std::int32_t* tick, bool to_next = false) {
    if (m.division <= 0 || bar < 1 || beat < 1 || tick_in_beat < 0) return 0;
    const Found f = find_last_by_weight(m.meter_map, bar - 1);  // the breakpoint at INT32_MIN has 0 bars before it
    const Breakpoint& p = m.meter_map.nodes[f.at];
    if (to_next && p.value == 0 && p.tick >= 0 && f.before == bar - 1) {
        // A signature of no bars on a bar line: before it, its tick is the start of a bar.
        if (tick != nullptr) *tick = p.tick;
        return 1;
    }
    if (p.value == 0 || beat > p.beats || tick_in_beat >= p.value) return 0;
    const std::int64_t start = p.tick > 0 ? p.tick : 0;
    const std::int64_t bar_length = bar_ticks(p);
    const std::int64_t whole_bars = bar - 1 - f.before;           // 0 or more
    if (whole_bars > (f.end - 1 - start) / bar_length) return 0;  // then whole_bars x bar_length < 2^32
    const std::int64_t t = start + whole_bars * bar_length + std::int64_t{beat - 1} * p.value + tick_in_beat;
    if (t > f.end || (t == f.end && !(to_next && f.end <= INT32_MAX))) return 0;
    if (tick != nullptr) *tick = static_cast<std::int32_t>(t);
    return 1;
}

// ---- Both maps ----

// The divisor and rate of the header's division word: positive, ticks per quarter note;
// negative, minus the frames per second in the high byte (1..128) and the ticks per frame in
// the low one, where 29 frames means 30000/1001: 1,000,000 x 1001 / 30000 = 100,100 / 3.
static void take_division(MfTimeMap& m, std::int16_t division) {
    m.division = division;
    m.time_divisor = division > 0 ? division : 0;
    m.smpte_rate = 0;
    if (division < 0) {
        const std::int32_t frames = -signed_byte(static_cast<std::uint16_t>(division) >> 8);
        const std::int32_t ticks_per_frame = division & 0xFF;
        if (ticks_per_frame != 0) {
            m.smpte_rate = frames == 29 ? 100100 : 1000000;
            m.time_divisor = frames == 29 ? 3 * ticks_per_frame : frames * ticks_per_frame;
        }
    }
    m.reciprocal = m.time_divisor >= 2 ? reciprocal_of(static_cast<std::uint64_t>(m.time_divisor)) : Reciprocal{0, 0};
}

// Both maps back to their breakpoints at INT32_MIN alone; false only when a map that never held
// one has no memory for it.
static bool clear_maps(MfTimeMap& m) {
    const bool cleared = tempo_map_clear(m) && meter_map_clear(m);
    forget_segments(m);
    return cleared;
}

static bool start_over(MfTimeMap& m, std::int16_t format, std::int16_t division) {
    m.format = format;
    take_division(m, division);
    return clear_maps(m);
}

static void track_started(MfTimeMap& m) {
    if (m.format == 2) clear_maps(m);  // a started map has room for its breakpoints at INT32_MIN
}

// ---- Map objects ----

extern "C" {

MfTimeMap* mf_time_map_new(void) {
    auto* m = static_cast<MfTimeMap*>(std::malloc(sizeof(MfTimeMap)));
    if (m == nullptr) return nullptr;
    *m = empty_time_map();
    if (!start_over(*m, 0, 0)) {
        mf_time_map_free(m);
        return nullptr;
    }
    return m;
}

// The breakpoints of a map in a block of their own, as many as it holds; false without memory.
static bool copy_breakpoints(Map& to, const Map& from) {
    to.nodes = nullptr;
    to.capacity = 0;
    if (from.count == 0) return true;
    to.nodes = static_cast<Breakpoint*>(std::malloc(static_cast<std::size_t>(from.count) * sizeof(Breakpoint)));
    if (to.nodes == nullptr) return false;
    std::memcpy(to.nodes, from.nodes, static_cast<std::size_t>(from.count) * sizeof(Breakpoint));
    to.capacity = from.count;
    return true;
}

// The tree's nodes keep their indices, so the cursors and the windows of the lookups hold in
// the copy as they do in the map.
MfTimeMap* mf_time_map_copy(const MfTimeMap* map) {
    if (map == nullptr) return nullptr;
    auto* m = static_cast<MfTimeMap*>(std::malloc(sizeof(MfTimeMap)));
    if (m == nullptr) return nullptr;
    *m = *map;
    const bool tempo = copy_breakpoints(m->tempo_map, map->tempo_map);
    if (!copy_breakpoints(m->meter_map, map->meter_map) || !tempo) {
        mf_time_map_free(m);
        return nullptr;
    }
    return m;
}

void mf_time_map_free(MfTimeMap* map) {
    if (map == nullptr) return;
    std::free(map->tempo_map.nodes);
    std::free(map->meter_map.nodes);
    std::free(map);
}

// A null map is no map: the calls that change one do nothing (MF_ERROR where they return a
// status), and the lookups find nothing: 0, bar 0, a segment of length 0, no tick stored.
void mf_time_map_header(MfTimeMap* map, int16_t format, int16_t division) {
    if (map != nullptr) start_over(*map, format, division);
}
void mf_time_map_track_start(MfTimeMap* map) {
    if (map != nullptr) track_started(*map);
}
int mf_time_map_add_tempo(MfTimeMap* map, int32_t tick, int32_t tempo) {
    return map != nullptr && add_tempo(*map, tick, tempo) ? MF_OK : MF_ERROR;
}
int mf_time_map_add_meter(MfTimeMap* map, int32_t tick, int16_t numerator, int16_t denominator_power) {
    return map != nullptr && add_meter(*map, tick, numerator, denominator_power) ? MF_OK : MF_ERROR;
}

int mf_time_map_event(MfTimeMap* map, const MfEvent* event) {
    if (map == nullptr || event == nullptr) return MF_ERROR;
    switch (event->kind) {
        case MF_HEADER: start_over(*map, wrap16(event->value[0]), wrap16(event->value[2])); return MF_OK;
        case MF_TRACK_START: track_started(*map); return MF_OK;
        case MF_TEMPO: return mf_time_map_add_tempo(map, event->time, event->value[0]);
        case MF_TIME_SIGNATURE: return mf_time_map_add_meter(map, event->time, wrap16(event->value[0]), wrap16(event->value[1]));
        default: return MF_OK;
    }
}

int16_t mf_time_map_has_seconds(const MfTimeMap* map) { return map != nullptr && map->time_divisor != 0 ? 1 : 0; }
int64_t mf_time_map_microseconds(MfTimeMap* map, int32_t tick) { return map != nullptr ? microseconds(*map, tick) : 0; }
int16_t mf_time_map_tick(MfTimeMap* map, int64_t us, int32_t* tick) { return map != nullptr ? tick_at(*map, us, tick) : 0; }
MfBarTime mf_time_map_bar(MfTimeMap* map, int32_t tick) { return map != nullptr ? bar_of(*map, tick) : MfBarTime{0, 0, 0}; }
int16_t mf_time_map_bar_tick(MfTimeMap* map, int64_t bar, int32_t beat, int32_t tick_in_beat, int32_t* tick) {
    return map != nullptr ? tick_of_bar(*map, bar, beat, tick_in_beat, tick) : 0;
}
MfBarTime mf_time_map_bar_before_signature(MfTimeMap* map, int32_t tick) {
    return map != nullptr ? bar_before_signature(*map, tick) : MfBarTime{0, 0, 0};
}
// A triple that bar_before_signature gives to no tick is refused: the start of a bar that a
// signature begins in the middle of the bar before is the tick of that signature, whose form
// before it is its place in that bar.
int16_t mf_time_map_bar_tick_before_signature(MfTimeMap* map, int64_t bar, int32_t beat, int32_t tick_in_beat, int32_t* tick) {
    if (map == nullptr) return 0;
    std::int32_t t = 0;
    if (tick_of_bar(*map, bar, beat, tick_in_beat, &t, true) == 0) return 0;
    const MfBarTime back = bar_before_signature(*map, t);
    if (back.bar != bar || back.beat != beat || back.tick != tick_in_beat) return 0;
    if (tick != nullptr) *tick = t;
    return 1;
}
MfTempoSegment mf_time_map_tempo_segment(MfTimeMap* map, int32_t tick) {
    return map != nullptr ? tempo_segment_of(*map, tick) : MfTempoSegment{0, 0, 0, 0, 0};
}
MfMeterSegment mf_time_map_meter_segment(MfTimeMap* map, int32_t tick) {
    return map != nullptr ? meter_segment_of(*map, tick) : MfMeterSegment{0, 0, 0, 0, 0};
}

}  // extern "C"

// ---- The hook interface's map ----

// Started at the first call of all, which may need memory; after that the map never needs any
// to be emptied.
static MfTimeMap default_map = empty_time_map();

static MfTimeMap& started_default_map() {
    if (default_map.tempo_map.root == -1 && !clear_maps(default_map)) mf_fatal("malloc error!");
    return default_map;
}

extern "C" {

void mf_time_maps_header(int16_t format, int16_t division) {
    if (!start_over(default_map, format, division)) mf_fatal("malloc error!");
}
void mf_time_maps_track_start(void) { track_started(started_default_map()); }
void mf_tempo_map_add(int32_t tick, int32_t tempo) {
    if (!add_tempo(started_default_map(), tick, tempo)) mf_fatal("malloc error!");
}
int16_t mf_tempo_map_has_seconds(void) { return mf_time_map_has_seconds(&default_map); }
int64_t mf_tempo_map_microseconds(int32_t tick) { return microseconds(started_default_map(), tick); }
int16_t mf_tempo_map_tick(int64_t us, int32_t* tick) { return tick_at(started_default_map(), us, tick); }
void mf_meter_map_add(int32_t tick, int16_t numerator, int16_t denominator_power) {
    if (!add_meter(started_default_map(), tick, numerator, denominator_power)) mf_fatal("malloc error!");
}
MfBarTime mf_meter_map_bar(int32_t tick) { return bar_of(started_default_map(), tick); }
int16_t mf_meter_map_tick(int64_t bar, int32_t beat, int32_t tick_in_beat, int32_t* tick) {
    return tick_of_bar(started_default_map(), bar, beat, tick_in_beat, tick);
}
MfTimeMap* mf_time_maps_default(void) { return &started_default_map(); }

}  // extern "C"

void time_maps_reset() { mf_time_maps_header(0, 0); }

std::int32_t time_map_size(std::int16_t meter) { return meter != 0 ? default_map.meter_map.count : default_map.tempo_map.count; }

std::int32_t time_map_height(std::int16_t meter) {
    const Map& m = meter != 0 ? default_map.meter_map : default_map.tempo_map;
    return height_of(m, m.root);
}
