// reader_fast.cpp: the fast ways of the reader objects (reader_fast.h says when each is
// taken): the window of common events, the common way of one channel message, and the skim's
// pass over channel messages. Each reads the bytes as the decoder's steps would and leaves
// the reader where the steps would have left it; whatever it does not take goes by the steps.
#include "reader_fast.h"

#include "wrap.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace reader_objects {

namespace {

// A window's word of kind and track: the track, and the -4 of decoder::channel_kind as the
// kind, to which each event adds the high nibble of its status.
static_assert(decoder::channel_kind(0x90) == 0x9 - 4, "the kinds follow the statuses");
std::uint64_t window_kind_and_track(std::int32_t track) {
    return (std::uint64_t{static_cast<std::uint32_t>(track)} << (32 - kind_shift)) - (std::uint64_t{4} << kind_shift);
}

// A status under which a window can read the data bytes that follow: a channel message of two.
constexpr bool window_status(std::int16_t status) { return status != 0 && (status & 0xE0) != 0xC0; }

// Opens a window where the reader stands, when the common way goes on for 64 bytes at hand
// and the running status is the window's kind.
bool open_window(MfReader& r) {
    if (!window_trick) return false;
    const std::uint8_t* p = r.next;
    const std::ptrdiff_t room = r.common_end - p;
    if (room <= 0 || r.limit - p < static_cast<std::ptrdiff_t>(window_size) || !window_status(r.decode.running_status))
        return false;
    const decoder::WindowBits bits = decoder::window_bits(p);
    // The next window's bytes are fetched while this one's events are taken: a program of many
    // readers read in turns reads each one's bytes too slowly for the processor to see a stream.
    const auto after = reinterpret_cast<std::uintptr_t>(p) + window_size;  // which may lie past the bytes at hand
    __builtin_prefetch(reinterpret_cast<const void*>(after));
    __builtin_prefetch(reinterpret_cast<const void*>(after + window_size - 1));
    r.window_room = room < window_last_start ? static_cast<std::uint32_t>(room) : window_last_start;
    r.window = p;
    r.window_at = 0;
    r.status_bits = bits.top >> 1;
    // a longer delta time at i, a status of another shape after a one-byte one, the end of room
    r.window_stops = bits.top | (bits.other_status >> 1) | (~std::uint64_t{0} << r.window_room);
    r.window_offset = position_of(r, p);
    r.kind_and_track = window_kind_and_track(r.track);
    return true;
}

// The common item of a file, most of its events: a channel message with a delta time of up to
// four bytes, inside a track chunk whose count has not run out, all its bytes at hand. It is
// read here straight from the bytes, as the decoder's steps would read it; every other item
// takes the steps. The window (above) takes most of these; this takes those it does not (a
// longer delta time, one data byte, the last bytes of a block) one at a time.
[[gnu::always_inline]] inline bool next_channel_message(MfReader& r, MfEvent& e) {
    if (!common_way_trick) return false;
    const std::uint8_t* p = r.next;
    if (p >= r.common_end) return false;
    std::uint32_t c = p[0];
    std::uint32_t delta = c & 0x7F;
    std::ptrdiff_t n = 1;
    while ((c & 0x80) != 0) {
        if (n == 4) return false;
        c = p[n++];
        delta = (delta << 7) | (c & 0x7F);
    }
    std::uint32_t status = p[n];
    std::uint32_t first = 0;
    if (status < 0x80) {  // a first data byte under the running status
        first = status;
        status = static_cast<std::uint32_t>(r.decode.running_status);
        if (status == 0) return false;
        n += 1;
    } else {
        if (status >= 0xF0) return false;
        first = p[n + 1];
        n += 2;
        r.decode.running_status = static_cast<std::int16_t>(status);
    }
    std::uint32_t second = 0;
    if ((status & 0xE0) != 0xC0) second = p[n++];  // all but program and channel pressure have two
    r.next = p + n;
    const std::int32_t time = wrap32(std::int64_t{r.time} + delta);
    r.time = time;
    e.kind = decoder::channel_kind(static_cast<std::int32_t>(status));
    e.track = r.track;
    e.time = time;
    e.status = static_cast<std::int16_t>(status);
    e.type = 0;
    e.channel = static_cast<std::int16_t>(status & 0x0F);
    e.data[0] = static_cast<std::int16_t>(first);
    e.data[1] = static_cast<std::int16_t>(second);
    e.value[0] = e.value[1] = e.value[2] = e.value[3] = e.value[4] = 0;
    e.length = 0;
    e.bytes = nullptr;
    e.offset = position_of(r, p);
    return true;
}

// The common events of the 64 bytes at p passed over: a delta time of one or two bytes, then a
// status of two data bytes or two data bytes under the running status (which must be of that
// kind). Where each event ends follows from the top bits of its first bytes, without a branch
// on them: only the byte where the next begins depends on the one before. Gives the bytes
// taken: 0 when the event at p is not of these.
//
// Nearly every event has a delta time of one byte. Of such an event at byte i, the top bit of
// byte i + 1 tells its size (3 bytes, or 4 with its status), so masks made once for the window
// tell, for every byte at once, where the event from it ends and where the one after that ends
// too: two events are then passed over in one step, as long as neither is of another shape.
// Their delta times add nothing to the step's chain; the last status found is taken at the end
// from a mask of the bytes where the events began.
[[gnu::always_inline]] inline std::ptrdiff_t skip_window(const std::uint8_t* p, std::ptrdiff_t room, std::uint32_t& time,
                                                         std::uint32_t& running) {
    const decoder::WindowBits bits = decoder::window_bits(p);
    const std::uint64_t top = bits.top, other = bits.other_status;
    // bit i: an event of a one-byte delta time at byte i has its status byte (at i + 1)
    const std::uint64_t with_status = top >> 1;
    // bit i: no event of a one-byte delta time and two data bytes begins at byte i
    const std::uint64_t not_short = top | other >> 1;
    // the same of the event after it, which begins at byte i + 3, or i + 4 after a status
    const std::uint64_t second_with_status = (with_status & top >> 5) | (~with_status & top >> 4);
    const std::uint64_t second_not_short = (with_status & not_short >> 4) | (~with_status & not_short >> 3);
    const std::uint64_t pair_stops = not_short | second_not_short;
    // A pair from byte i ends by byte i + 8, and its second begins by i + 4: before the room.
    constexpr std::int64_t last_pair_start = static_cast<std::int64_t>(window_size) - 8;
    const std::int64_t pair_end = room - 4 < last_pair_start + 1 ? room - 4 : last_pair_start + 1;
    // an event that begins before this ends inside the window: 2 + 1 + 2 bytes
    constexpr std::uint32_t last_of_two = window_size - 5 + 1;
    const std::uint64_t last_start = room < last_of_two ? static_cast<std::uint64_t>(room) : last_of_two;
    std::uint64_t at = 0;
    std::uint64_t starts = 0;    // bit i: an event of a one-byte delta time taken at byte i
    std::uint64_t statuses = 0;  // bit i: a status taken at byte i, of an event of a longer one
    std::uint32_t sum = time;
    const auto pass_pair = [&] {
        const std::uint64_t second = at + 3 + ((with_status >> at) & 1);
        starts |= std::uint64_t{1} << at | std::uint64_t{1} << second;
        sum += std::uint32_t{p[at]} + p[second];
        at = second + 3 + ((second_with_status >> at) & 1);
    };
    // Seven pairs end by byte 56 and begin by byte 48: a window whose first fourteen events are
    // all of one-byte delta times is taken in seven steps, a count that the processor guesses,
    // and the rest of it left to the next window.
    constexpr int pairs_in_window = 7;
    int pairs = 0;
    if (pair_end > 6 * 8) {
        for (; pairs < pairs_in_window && ((pair_stops >> at) & 1) == 0; ++pairs) pass_pair();
    }
    while (pairs < pairs_in_window) {  // else the window is taken: the rest of it by pairs and one by one
        if (static_cast<std::int64_t>(at) < pair_end && ((pair_stops >> at) & 1) == 0) {
            pass_pair();
            continue;
        }
        if (at >= last_start) break;
        const std::uint64_t two = (top >> at) & 1;            // a delta time of two bytes
        const std::uint64_t first = at + 1 + two;             // the status, or the first data byte
        if ((two & (top >> (at + 1))) != 0 || ((other >> first) & 1) != 0) break;
        const std::uint64_t has_status = (top >> first) & 1;
        if (two != 0) {
            sum += (std::uint32_t{p[at]} & 0x7F) << 7 | p[at + 1];
            statuses |= has_status << first;
        } else {
            starts |= std::uint64_t{1} << at;
            sum += p[at];
        }
        at = first + 2 + has_status;
    }
    statuses |= (starts << 1) & top;
    time = sum;
    if (statuses != 0) running = p[63 - std::countl_zero(statuses)];
    return static_cast<std::ptrdiff_t>(at);
}

}  // namespace

// Channel messages on the common way passed over, straight from the bytes as
// next_channel_message reads them, without an event to fill: by windows of 64 bytes where the
// bytes at hand hold them, one event at a time where not.
void skip_channel_messages(MfReader& r) {
    if (!skim_pass_trick) return;
    const std::uint8_t* p = r.next;
    const std::uint8_t* const end = r.common_end;
    const std::uint8_t* const limit = r.limit;
    std::uint32_t time = static_cast<std::uint32_t>(r.time);
    auto running = static_cast<std::uint32_t>(r.decode.running_status);
    while (p < end) {
        if (skim_window_trick && limit - p >= static_cast<std::ptrdiff_t>(window_size) &&
            window_status(static_cast<std::int16_t>(running))) {
            const std::ptrdiff_t taken = skip_window(p, end - p, time, running);
            p += taken;
            if (taken != 0) continue;
        }
        std::uint32_t c = p[0];
        std::uint32_t delta = c;
        std::ptrdiff_t n = 1;
        if ((c & 0x80) != 0) [[unlikely]] {
            delta &= 0x7F;
            while ((c & 0x80) != 0 && n < 4) {
                c = p[n++];
                delta = (delta << 7) | (c & 0x7F);
            }
            if ((c & 0x80) != 0) break;  // a delta time of five bytes or more
        }
        const std::uint32_t byte = p[n];
        const bool data = byte < 0x80;  // a first data byte under the running status
        const std::uint32_t status = data ? running : byte;
        if (status < 0x80 || status >= 0xF0) break;  // no running status, or no channel message
        running = status;
        p += n + (data ? 1 : 2) + ((status & 0xE0) != 0xC0 ? 1 : 0);
        time += delta;  // wrapping in 32 bits
    }
    r.next = p;
    r.time = static_cast<std::int32_t>(time);
    r.decode.running_status = static_cast<std::int16_t>(running);
}

// An event at the window's byte that the window does not take: the common way, after which the
// window goes on when the event ended inside it under a status of its kind; else the steps.
static int next_in_window(MfReader& r, MfEvent& e) {
    const std::uint64_t at = r.window_at & 0xFF;
    r.next = r.window + at;
    const bool taken = next_channel_message(r, e);
    const auto now = static_cast<std::uint64_t>(r.next - r.window);
    if (taken && now < r.window_room && window_status(r.decode.running_status))
        r.window_at += one_event + (now - at);
    else
        drop_window(r);  // next is where the reader stands
    return taken ? MF_EVENT : next_by_steps(&r, &e);
}

// Every item that the window does not take at once: the end of a window and the next one, an
// event of another shape, and everything else.
int next_beside_window(MfReader* reader, MfEvent* event) {
    if (reader == nullptr || event == nullptr) return next_by_steps(reader, event);
    MfReader& r = *reader;
    if (r.window != nullptr && r.window_at < window_used_up && (r.window_at & 0xFF) < r.window_room)
        return next_in_window(r, *event);
    close_window(r);
    if (open_window(r)) {
        if ((r.window_stops & 1) != 0) return next_in_window(r, *event);
        take_window_event(r, *event, 0);
        return MF_EVENT;
    }
    if (next_channel_message(r, *event)) return MF_EVENT;
    return next_by_steps(reader, event);
}

// The bytes a channel message can take when its delta time has four: the most that the common
// way below reads without looking where the bytes at hand end.
constexpr std::ptrdiff_t longest_common_event = 4 + 3;

// Where the common way ends, after every step: inside a track chunk with no message held, before
// the count runs out and with the longest common event at hand.
void open_common_way(MfReader& r) {
    r.common_end = r.block_start;
    if (r.decode.phase != decoder::Phase::events || r.decode.sysex_continuing != 0 || r.failed) return;
    std::int64_t stop = r.chunk_end - r.block_offset;  // from block_start
    const std::int64_t room = (r.limit - r.block_start) - (longest_common_event - 1);
    if (stop > room) stop = room;
    if (stop > 0) r.common_end = r.block_start + stop;
}

// The reader stands at next again, with no window.
void drop_window(MfReader& r) {
    r.window = nullptr;
    r.window_at = 0;
    r.window_stops = ~std::uint64_t{0};
}

void close_window(MfReader& r) {
    if (r.window != nullptr) r.next = r.window + (r.window_at & 0xFF);
    drop_window(r);
}

}  // namespace reader_objects
