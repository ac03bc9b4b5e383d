// all_tracks.cpp: the listing of -a, every track's lines in one time order. A first pass over
// the file finds its header, where each track chunk begins as the reading finds it (a chunk's
// length may lie: the reading decides), and the error that ends the file, if any; for the time
// forms, also every time signature and tempo and the track it is in. Then one reader per
// track reads the file from its track's chunk, and the lines are merged by time; at one time
// the lower track first; within a track, in the file's order. Every line is written by the
// converter's own hooks, with the times that the track-by-track listing gives it (each track
// has a clock: the measure state as it stood at its lines there, and the maps of the whole
// file), and the track's number after them. Memory grows with the number of tracks and of
// tempos and time signatures, not with the file.
#include "files.h"
#include "first_pass.h"
#include "midilist.h"
#include "output.h"
#include "speed.h"
#include "wrap.h"

#include <midilist/midifile.h>

#include <algorithm>
#include <cerrno>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- The clocks of the tracks ----

[[noreturn]] void no_memory() {
    print_error("malloc error!");
    end_run(1);
}

// Every track's clock. Its measure state starts as the listing's stood after the tracks before
// it. Its map is the listing's, which holds the tempos and signatures of the whole file; in
// format 2, whose tracks are patterns of their own, a track with tempos or signatures of its
// own has a map of its own, and the others share one that holds none.
struct Clocks {
    std::vector<TrackClock*> tracks;
    std::vector<MapClock*> maps;  // those of their own, each with its map
    MapClock* listing;            // the listing's map, which is not the clocks' to free
};

Clocks make_clocks(const FirstPass& pass) {
    Clocks clocks{{}, {}, map_clock_new(listing_times.map)};
    if (clocks.listing == nullptr) no_memory();
    TimeSignatureState measures = listing_measures();
    auto map_of_its_own = [&] {
        MfTimeMap* map = mf_time_map_new();
        MapClock* made = map != nullptr ? map_clock_new(map) : nullptr;
        if (made == nullptr) {
            mf_time_map_free(map);
            no_memory();
        }
        mf_time_map_header(map, pass.format, pass.division);
        clocks.maps.push_back(made);
        return made;
    };
    MapClock* empty = nullptr;  // format 2: the map of the tracks that have no tempos or signatures
    for (std::size_t index = 0; index < pass.tracks.size(); ++index) {
        const TrackStart& track = pass.tracks[index];
        const TimeEntry* entries = pass.times.entries.data() + track.first_entry;
        MapClock* map = clocks.listing;
        if (pass.format == 2 && listing_times.made != 0) {
            if (track.entry_count > 0)
                map = map_of_its_own();
            else
                map = empty != nullptr ? empty : (empty = map_of_its_own());
        }
        TrackClock* made = track_clock_new(measures, map, static_cast<std::int32_t>(index));
        if (made == nullptr) no_memory();
        clocks.tracks.push_back(made);
        for (std::size_t i = 0; i < track.entry_count; ++i)
            if (entries[i].kind == MF_TIME_SIGNATURE)
                apply_time_signature(measures, entries[i].tick, wrap16(entries[i].values[0]), wrap16(entries[i].values[1]));
    }
    return clocks;
}

void free_clocks(Clocks& clocks) {
    use_track_clock(nullptr);
    for (TrackClock* c : clocks.tracks) track_clock_free(c);
    for (MapClock* m : clocks.maps) {
        mf_time_map_free(map_of_clock(m));
        map_clock_free(m);
    }
    map_clock_free(clocks.listing);
}

// ---- The tracks and their merge ----

// The tracks of the merge, in arrays by the track's index. Of a file of many tracks played at
// once, nearly every line is another track's than the one before: what a line touches of its
// track is kept apart from the rest, its next item and its field in two cache lines, eight
// readers in one.
struct alignas(64) Head {
    MfEvent item;  // the track's next item: MF_TRACK_START before its MTrk line
    Literal field; // the track's number and a space
};
struct Tracks {
    std::vector<Head> heads;
    std::vector<MfReader*> readers;      // open from the track's MTrk line to its TrkEnd
    std::vector<TrackClock*> clocks;     // none where the lines need none (times in ticks)
    std::vector<std::int64_t> offsets;   // where each track's chunk begins
};
// The arrays as the merge reads them: plain pointers, which nothing that it calls can change.
struct TrackView {
    Head* heads;
    MfReader** readers;
    TrackClock* const* clocks;  // null for none
    const std::int64_t* offsets;
};

// Readers are made as tracks begin and taken again as they end: a file of many short tracks
// holds few at once. Every track begins at time 0, when all of them are open: together the
// readers, their blocks and what the merge keeps of each track then take about 9 MiB, the
// blocks at most 8 MiB. As tracks end, those that play on take larger blocks, shares of 3 MiB
// up to 8 KiB each, from their next block on: of a file of thousands of tracks, most of which
// end early, the few hundred that play on then read the file a few KiB at a time, not a few
// hundred bytes, a read for hundreds of lines rather than tens. The larger blocks come mostly
// where the ended tracks' readers were: a larger share would take memory of its own.
struct Readers {
    std::vector<MfReader*> spare;    // a few, for the tracks that begin as others end
    MfReader* const* open;           // the tracks' readers, null where none is open
    std::size_t tracks;
    std::size_t unended;             // the tracks whose reader has not been taken again
    std::size_t block;               // the size of each new block
    int fd;
    std::int64_t input_end;
    std::int16_t ntracks;      // the header's count
    std::string error;         // the report of a track's reader that met the file's error
};

constexpr std::size_t all_memory = std::size_t{9} << 20;    // of the readers and the tracks together
constexpr std::size_t track_memory = 768;                   // a reader (384 bytes), a head (128), and
                                                            // the rest of a track, with malloc's words
constexpr std::size_t first_blocks = std::size_t{8} << 20;  // every track open
constexpr std::size_t later_blocks = std::size_t{3} << 20;  // shared by those not ended
constexpr std::size_t largest_later_block = 8192;           // a read for some 2,000 common events
constexpr std::size_t spare_readers = 8;

// The block of each track while every one is open.
std::size_t first_block(std::size_t tracks) {
    if (tracks == 0) return first_blocks;
    const std::size_t rest = all_memory > tracks * track_memory ? all_memory - tracks * track_memory : 0;
    return std::min(first_blocks, rest) / tracks;  // below 256 bytes, the reader takes 256
}

MfReader* open_reader(Readers& readers, std::int64_t offset, std::int32_t index) {
    MfReader* r = nullptr;
    if (!readers.spare.empty()) {
        r = readers.spare.back();
        readers.spare.pop_back();
    } else {
        r = mf_reader_new();
        if (r == nullptr) no_memory();
        mf_reader_merge_sysex(r, Mf_merge_sysex);
    }
    mf_reader_block_size(r, readers.block);
    mf_reader_from_fd_at(r, readers.fd, offset);
    mf_reader_start_at_track(r, index);
    mf_reader_tracks_left(r, wrap16(std::int64_t{readers.ntracks} - index));
    if (readers.input_end >= 0) mf_reader_end_at(r, readers.input_end);
    return r;
}

// Once the share of the tracks not ended is twice the block, the open readers are given it:
// each reader is told a few times at most.
void share_blocks(Readers& readers) {
    const std::size_t share = std::min(largest_later_block, later_blocks / readers.unended);
    if (!blocks_shared_anew || share < 2 * readers.block) return;
    readers.block = share;
    for (std::size_t i = 0; i < readers.tracks; ++i)
        if (readers.open[i] != nullptr) mf_reader_block_size(readers.open[i], share);
}

void close_reader(Readers& readers, MfReader*& reader) {
    const MfError error = mf_reader_error(reader);
    if (error.message != nullptr && readers.error.empty()) readers.error = error.report;
    if (readers.spare.size() < spare_readers)
        readers.spare.push_back(reader);
    else
        mf_reader_free(reader);
    reader = nullptr;
    if (--readers.unended > 0) share_blocks(readers);
}

// "MTrk" and "TrkEnd" with a time and the track: the start of the track, and its last line.
void print_boundary(std::int32_t time, const char* text) {
    time_prefix(time);
    listing_puts(text);
    listing_putc('\n');
}

// The order of the merge: by time, then by track. The time's sign bit flipped makes the signed
// order an unsigned one.
std::uint64_t merge_key(std::int32_t time, std::size_t index) {
    return (std::uint64_t{static_cast<std::uint32_t>(time) ^ 0x80000000u} << 32) | index;
}
std::int32_t time_of_key(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32) ^ 0x80000000u); }

// A binary heap of merge keys, the least on top.
struct Heap {
    std::vector<std::uint64_t> keys;
    std::uint64_t least = UINT64_MAX;  // keys[0], or UINT64_MAX for none

    void push(std::uint64_t key) {
        if (key < least) least = key;
        std::size_t at = keys.size();
        keys.push_back(key);
        while (at > 0 && keys[(at - 1) / 2] > key) {
            keys[at] = keys[(at - 1) / 2];
            at = (at - 1) / 2;
        }
        keys[at] = key;
    }
    void pop() {
        const std::uint64_t key = keys.back();
        keys.pop_back();
        const std::size_t n = keys.size();
        std::size_t at = 0;
        for (;;) {
            std::size_t child = 2 * at + 1;
            if (child >= n) break;
            if (child + 1 < n && keys[child + 1] < keys[child]) ++child;
            if (keys[child] >= key) break;
            keys[at] = keys[child];
            at = child;
        }
        if (n > 0) keys[at] = key;
        least = n > 0 ? keys[0] : UINT64_MAX;
    }
};

// The tracks that have lines to come, by the time and the track of their next line. Nearly
// every track's next line comes within a few beats, and in a file of many tracks played at
// once nearly every line is another track's, so a heap of them all would cost a descent of
// its height for nearly every line. Instead each of the times from the current one on, up to
// the wheel's size, has a slot: of a file of up to 64 tracks, a word with a bit for every
// track, which gives the tracks of one time in order, all at once, however many tracks share
// it and in whatever order they came. Any other time (further on, or one that has gone back)
// is not the wheel's: it waits in a heap, whose least key the merge compares with the wheel's
// before it takes a track from it.
//
// The wheel lives in the merge's own variables and its arrays are reached by plain pointers:
// nothing that the lines call can see it, so the compiler keeps its fields at hand across
// those calls instead of reading them again after each.
struct Wheel {
    // Of real tracks, nearly every line follows the one before within a beat; the slots and
    // their bytes take 9 KB, which stay in the cache.
    static constexpr std::size_t slots = 1024;  // a power of two
    std::uint64_t* bits;         // slot by slot, a bit for each track
    std::uint8_t* occupied;      // slot by slot: not 0 where the slot may hold a track (see find_least)
    std::int64_t base = 0;       // the time of the current slot: every slot's time lies from
                                 // here on, below base + slots
    std::size_t current = 0;     // the current slot, base's

    // The words of its arrays, for the storage it is made in.
    static constexpr std::size_t storage_words = slots + slots / 8;
    explicit Wheel(std::uint64_t* storage) : bits(storage), occupied(reinterpret_cast<std::uint8_t*>(storage + slots)) {}

    // Puts the track of the bit in the slot of its time; false when the time is not the
    // wheel's. A track put in the current slot must come after those taken from it already.
    [[gnu::always_inline]] bool add_to(std::uint64_t bit, std::int32_t time) {
        const auto ahead = static_cast<std::uint64_t>(std::int64_t{time} - base);
        if (ahead >= slots) [[unlikely]]
            return false;
        const std::size_t slot = static_cast<std::size_t>(time) & (slots - 1);
        bits[slot] |= bit;
        occupied[slot] = 1;
        return true;
    }
    bool add(std::int32_t time, std::size_t index) { return add_to(std::uint64_t{1} << index, time); }

    // The bytes of occupied from the slot on to the end of its group of eight, as a word: the
    // byte of each slot where the machine's byte order puts it, 0 for those before the slot.
    std::uint64_t occupied_from(std::size_t slot) const {
        std::uint64_t group = 0;
        std::memcpy(&group, occupied + (slot & ~std::size_t{7}), 8);
        const unsigned before = 8 * static_cast<unsigned>(slot & 7);
        if constexpr (std::endian::native == std::endian::little)
            return group >> before << before;
        else
            return group << before >> before;
    }
    // Of such a word not 0, the first occupied slot's place in its group.
    static std::size_t first_occupied(std::uint64_t group) {
        return static_cast<std::size_t>(std::endian::native == std::endian::little ? std::countr_zero(group) : std::countl_zero(group)) / 8;
    }

    // Moves the current slot on to the first one that may hold a track, round from the current
    // one (some slot holds one). The slots are looked at eight at once.
    void move_to_filled() {
        std::size_t slot = current;
        std::uint64_t group = occupied_from(slot);
        while (group == 0) {
            slot = ((slot | 7) + 1) & (slots - 1);
            group = occupied_from(slot);
        }
        slot = (slot & ~std::size_t{7}) + first_occupied(group);
        base += static_cast<std::int64_t>((slot - current) & (slots - 1));
        current = slot;
    }

    // Moves on to the slot of the least time that holds a track (the slots hold one). A slot's
    // byte in occupied is cleared only here, as its word is found empty.
    [[gnu::always_inline]] void find_least() {
        for (;;) {
            if (occupied[current] != 0) {
                if (bits[current] != 0) return;
                occupied[current] = 0;
            }
            move_to_filled();
        }
    }

    // With no track in the slots, they move on to the time.
    void move_on_to(std::int32_t time) {
        current = static_cast<std::size_t>(time) & (slots - 1);
        base = time;
    }

    // The key of the least track of the slots (find_least).
    std::uint64_t least_key() const { return merge_key(static_cast<std::int32_t>(base), static_cast<std::size_t>(std::countr_zero(bits[current]))); }

    // Takes the least tracks out of the slots (find_least): they are taken in order, and what
    // is left of them put back if a key of the heap comes before them.
    [[gnu::always_inline]] std::uint64_t take_word() {
        const std::uint64_t taken = bits[current];
        bits[current] = 0;
        return taken;
    }
    void put_back(std::uint64_t rest) { bits[current] |= rest; }
};

// The slots of a file of more than 64 tracks. A slot of bits for every track would take a word
// of each 64 tracks, nearly all of them empty, and a look along them at every slot; of
// thousands of tracks, whose lines are nearly always another's, those looks and the slots'
// words find none of their lines in the cache. Instead each slot holds a chain of its tracks,
// in the order they came (a next track for each track), and the current slot's tracks are taken
// out of it into an array in the order of the tracks: the chain of a slot is made of runs in
// that order already, one for each time whose tracks came to it. The slots, their chains and
// the array are a few words a slot and a track, and the slots reach over several beats.
struct Chains {
    static constexpr std::size_t slots = 4096;           // a power of two
    static constexpr std::uint32_t none = UINT32_MAX;    // no track
    std::uint32_t* first;        // slot by slot: the first track of its chain, or none
    std::uint32_t* last;         // and the last, where its first is not none
    std::uint32_t* next;         // track by track: the next of its slot's chain, but for its last
    std::uint32_t* batch;        // the current slot's tracks, in order, from at to size
    std::uint32_t* spare;        // as many, for the merge of two runs
    std::uint64_t* occupied;     // a bit for each slot whose chain is not empty
    std::int64_t base = 0;       // the time of the current slot: every slot's time lies from
                                 // here on, below base + slots
    std::size_t current = 0;     // the current slot, base's, whose chain is always empty
    std::size_t at = 0;
    std::size_t size = 0;

    // The numbers of its arrays of tracks and of words, for the storage it is made in.
    static std::size_t numbers_for(std::size_t tracks) { return 2 * slots + 3 * tracks; }
    static constexpr std::size_t words = slots / 64;
    Chains(std::size_t tracks, std::uint32_t* numbers, std::uint64_t* bits)
        : first(numbers), last(numbers + slots), next(last + slots), batch(next + tracks), spare(batch + tracks), occupied(bits) {
        std::fill(first, first + slots, none);
    }

    // Puts the track in the slot of its time; false when the time is not the slots'. A track
    // of the current slot's time goes into the array, in its place among those still there.
    [[gnu::always_inline]] bool add(std::int32_t time, std::uint32_t index) {
        const auto ahead = static_cast<std::uint64_t>(std::int64_t{time} - base);
        if (ahead >= slots || !slot_chains) [[unlikely]]
            return false;
        if (ahead == 0) [[unlikely]] {
            std::size_t i = size++;
            for (; i > at && batch[i - 1] > index; --i) batch[i] = batch[i - 1];
            batch[i] = index;
            return true;
        }
        const std::size_t slot = static_cast<std::size_t>(time) & (slots - 1);
        if (first[slot] == none) {
            first[slot] = index;
            occupied[slot / 64] |= std::uint64_t{1} << (slot % 64);
        } else {
            next[last[slot]] = index;
        }
        last[slot] = index;
        return true;
    }

    // Moves on to the least track of the slots, the next of the array or, once it is used up,
    // the first of the next slot that holds any (some slot holds one).
    [[gnu::always_inline]] void find_least() {
        if (at < size) [[likely]]
            return;
        move_to_filled();
    }
    void move_to_filled() {
        std::size_t slot = (current + 1) & (slots - 1);
        std::uint64_t word = occupied[slot / 64] >> (slot % 64);
        while (word == 0) {
            slot = ((slot | 63) + 1) & (slots - 1);
            word = occupied[slot / 64];
        }
        slot += static_cast<std::size_t>(std::countr_zero(word));
        occupied[slot / 64] &= ~(std::uint64_t{1} << (slot % 64));
        base += static_cast<std::int64_t>((slot - current) & (slots - 1));
        current = slot;
        take_chain(slot);
    }
    // The chain of the slot into the array, in the order of the tracks.
    void take_chain(std::size_t slot) {
        at = size = 0;
        const std::uint32_t end = last[slot];
        std::uint32_t t = first[slot];
        batch[size++] = t;
        std::size_t runs = 1, second = 0;  // the runs in order, and where the second begins
        while (t != end) {
            t = next[t];
            if (batch[size - 1] > t) {
                ++runs;
                second = size;
            }
            batch[size++] = t;
        }
        first[slot] = none;
        if (runs == 2) {
            std::merge(batch, batch + second, batch + second, batch + size, spare);
            std::swap(batch, spare);
        } else if (runs > 2) {
            std::sort(batch, batch + size);
        }
    }

    // With no track in the slots, they move on to the time.
    void move_on_to(std::int32_t time) {
        current = static_cast<std::size_t>(time) & (slots - 1);
        base = time;
        at = size = 0;
    }

    // The key of the least track of the slots (find_least).
    std::uint64_t least_key() const { return merge_key(static_cast<std::int32_t>(base), batch[at]); }
};

// Writes the line of the track's head and reads its next item: false when the track has no
// more lines, its TrkEnd written or its reader at the file's error. Its first line opens its
// reader, which reads the chunk's head again (only an input that fails now can stop it). The
// lines are those of the track-by-track listing, by the same printers, at the event's time.
//
// A track's end comes at the time of its last line. An event without a line (a
// system-exclusive message that waits for packets which never come, dropped at the track's
// end) may have taken the reader's time further on: the TrkEnd that comes after it is given
// the time of the line before, as listmidi reads a listing of all tracks.
[[gnu::always_inline]] inline bool print_and_advance(Readers& readers, const TrackView& tracks, std::size_t index) {
    MfEvent& e = tracks.heads[index].item;
    MfReader*& reader = tracks.readers[index];
    const std::int32_t* v = e.value;
    const std::int32_t t = e.time;
    switch (e.kind) {
        case MF_NOTE_ON: write_note_on<true>(t, e.channel, e.data[0], e.data[1]); break;
        case MF_NOTE_OFF: write_note_off<true>(t, e.channel, e.data[0], e.data[1]); break;
        case MF_CONTROLLER: write_controller<true>(t, e.channel, e.data[0], e.data[1]); break;
        case MF_KEY_PRESSURE: write_key_pressure<true>(t, e.channel, e.data[0], e.data[1]); break;
        case MF_PITCH_BEND: write_pitch_bend<true>(t, e.channel, e.data[0], e.data[1]); break;
        case MF_PROGRAM: write_program<true>(t, e.channel, e.data[0]); break;
        case MF_CHANNEL_PRESSURE: write_channel_pressure<true>(t, e.channel, e.data[0]); break;
        case MF_SYSEX: write_sysex(t, e.length, e.bytes); break;
        case MF_SYSEX_PACKET: write_sysex_packet(t, e.length, e.bytes); break;
        case MF_META_OTHER: write_meta_other(t, e.type, e.length, e.bytes); break;
        case MF_SEQUENCE_NUMBER: write_sequence_number(t, wrap16(v[0])); break;
        case MF_END_OF_TRACK: write_end_of_track(t); break;
        case MF_SMPTE_OFFSET: write_smpte_offset(t, wrap16(v[0]), wrap16(v[1]), wrap16(v[2]), wrap16(v[3]), wrap16(v[4])); break;
        case MF_TEMPO: write_tempo(t, v[0]); break;
        case MF_TIME_SIGNATURE: write_time_signature(t, wrap16(v[0]), wrap16(v[1]), wrap16(v[2]), wrap16(v[3])); break;
        case MF_KEY_SIGNATURE: write_key_signature(t, wrap16(v[0]), wrap16(v[1])); break;
        case MF_SEQUENCER_SPECIFIC: write_sequencer_specific(t, e.length, e.bytes); break;
        case MF_TEXT:
            track_number = wrap16(static_cast<std::int64_t>(index) + 1);  // which names the first track's sequence
            write_text_meta(t, e.type, e.length, e.bytes);
            break;
        case MF_TRACK_START:
            reader = open_reader(readers, tracks.offsets[index], static_cast<std::int32_t>(index));
            if (mf_reader_next(reader, &e) != MF_EVENT || e.kind != MF_TRACK_START) {
                close_reader(readers, reader);
                return false;
            }
            print_boundary(0, track_start_line);
            e.time = 0;  // the time of its line
            break;
        case MF_TRACK_END:
            print_boundary(t, track_end_line);
            close_reader(readers, reader);
            return false;
        default: break;
    }
    const std::int32_t line_time = e.time;
    if (mf_reader_next(reader, &e) == MF_EVENT) [[likely]] {
        if (e.kind == MF_TRACK_END) [[unlikely]]
            e.time = line_time;
        return true;
    }
    close_reader(readers, reader);
    return false;
}

// Writes the lines of the track at its time; while no other track has lines to come (alone),
// its later ones too. True when it has lines to come, the next at its head's time.
template <bool Clocked>
[[gnu::always_inline]] inline bool run_track(Readers& readers, const TrackView& tracks, std::size_t index, std::int32_t time, bool alone) {
    track_field = &tracks.heads[index].field;
    if constexpr (Clocked) use_track_clock(tracks.clocks[index]);
    const MfEvent& head = tracks.heads[index].item;
    while (print_and_advance(readers, tracks, index)) {
        if (head.time == time) continue;
        if (!alone) return true;
        time = head.time;
    }
    return false;
}

// The same, for the times that come from the heap (seldom): out of the merge's loop.
template <bool Clocked>
[[gnu::noinline]] bool run_track_from_heap(Readers& readers, const TrackView& tracks, std::size_t index, std::int32_t time, bool alone) {
    return run_track<Clocked>(readers, tracks, index, time, alone);
}

// The merge of the lines of up to 64 tracks: by a wheel of one word a slot, and for lines
// with times in other forms than ticks, each track's clock.
template <bool Clocked>
void merge_tracks(Readers& readers, Tracks& all) {
    const std::size_t count = all.heads.size();
    const TrackView tracks{all.heads.data(), all.readers.data(), Clocked ? all.clocks.data() : nullptr, all.offsets.data()};
    std::vector<std::uint64_t> storage(Wheel::storage_words, 0);
    Wheel wheel(storage.data());
    Heap others;
    for (std::size_t i = 0; i < count; ++i) wheel.add(0, i);
    // The tracks with lines to come, none in hand: those of the heap, and the wheel's.
    std::size_t live = count;
    for (;;) {
        const bool held = live > others.keys.size();
        if (held) wheel.find_least();
        const std::uint64_t heaped = others.least;
        if (heaped != UINT64_MAX && (!held || heaped < wheel.least_key())) [[unlikely]] {
            others.pop();
            const std::int32_t time = time_of_key(heaped);
            const auto index = static_cast<std::size_t>(heaped & 0xFFFFFFFF);
            if (!held && time > wheel.base) wheel.move_on_to(time);
            if (run_track_from_heap<Clocked>(readers, tracks, index, time, live == 1)) {
                const std::int32_t next_time = tracks.heads[index].item.time;
                if (!wheel.add(next_time, index)) others.push(merge_key(next_time, index));
            } else {
                --live;
            }
            continue;
        }
        if (!held) return;  // no track has lines to come
        // The tracks of the current time, all at once. A track's next line is at a later time,
        // or (gone back, or further on) in the heap: only a key of the heap can come before the
        // rest, one that was there already or that it takes meanwhile. Where none comes before
        // the last track, the tracks are taken with no look at the heap.
        const auto time = static_cast<std::int32_t>(wheel.base);
        std::uint64_t rest = wheel.take_word();
        const std::uint64_t word_end = merge_key(time, 64);
        bool heap_in_word = others.least < word_end;
        std::size_t index = static_cast<std::size_t>(std::countr_zero(rest));
        for (;;) {
            const std::uint64_t bit = rest & (0 - rest);
            rest ^= bit;
            std::size_t next = 0;
            // The lines of the tracks lie all over the memory: the next one's are fetched while
            // this one's are written (its reader's fields for the common events lie in its first line).
            if (rest != 0) {
                next = static_cast<std::size_t>(std::countr_zero(rest));
                __builtin_prefetch(&tracks.heads[next]);
                __builtin_prefetch(&tracks.heads[next].field);
                if (const MfReader* r = tracks.readers[next]) __builtin_prefetch(r);
            }
            bool more = false;
            if (live == 1) [[unlikely]]
                more = run_track<Clocked>(readers, tracks, index, time, true);
            else
                more = run_track<Clocked>(readers, tracks, index, time, false);
            if (more) {
                const std::int32_t next_time = tracks.heads[index].item.time;
                if (!wheel.add_to(bit, next_time)) [[unlikely]] {
                    others.push(merge_key(next_time, index));
                    heap_in_word = others.least < word_end;
                }
            } else {
                --live;
            }
            if (rest == 0) break;
            if (heap_in_word && others.least < merge_key(time, next)) [[unlikely]] {
                wheel.put_back(rest);
                break;
            }
            index = next;
        }
    }
}

// The merge of the lines of more than 64 tracks, by the chains of the slots.
template <bool Clocked>
void merge_chained(Readers& readers, Tracks& all) {
    const std::size_t count = all.heads.size();
    const TrackView tracks{all.heads.data(), all.readers.data(), Clocked ? all.clocks.data() : nullptr, all.offsets.data()};
    std::vector<std::uint32_t> numbers(Chains::numbers_for(count), 0);
    std::vector<std::uint64_t> bits(Chains::words, 0);
    Chains chains(count, numbers.data(), bits.data());
    Heap others;
    for (std::size_t i = 0; i < count; ++i)
        if (!chains.add(0, static_cast<std::uint32_t>(i))) others.push(merge_key(0, i));
    // The tracks with lines to come, none in hand: those of the heap, and the slots'.
    std::size_t live = count;
    for (;;) {
        const bool held = live > others.keys.size();
        if (held) chains.find_least();
        const std::uint64_t heaped = others.least;
        if (heaped != UINT64_MAX && (!held || heaped < chains.least_key())) [[unlikely]] {
            others.pop();
            const std::int32_t time = time_of_key(heaped);
            const auto index = static_cast<std::uint32_t>(heaped & 0xFFFFFFFF);
            if (!held && time > chains.base) chains.move_on_to(time);
            if (run_track_from_heap<Clocked>(readers, tracks, index, time, live == 1)) {
                const std::int32_t next_time = tracks.heads[index].item.time;
                if (!chains.add(next_time, index)) others.push(merge_key(next_time, index));
            } else {
                --live;
            }
            continue;
        }
        if (!held) return;  // no track has lines to come
        // The tracks of the current time, in order, until a key of the heap comes before the
        // next: one that was there already, or that a track's next line took there meanwhile.
        const auto time = static_cast<std::int32_t>(chains.base);
        for (;;) {
            const std::uint32_t index = chains.batch[chains.at++];
            // The lines of the tracks lie all over the memory: the next one's are fetched while
            // this one's are written (its reader's fields for the common events lie in its first line).
            if (chains.at < chains.size) {
                const std::uint32_t next = chains.batch[chains.at];
                __builtin_prefetch(&tracks.heads[next]);
                __builtin_prefetch(&tracks.heads[next].field);
                if (const MfReader* r = tracks.readers[next]) __builtin_prefetch(r);
            }
            bool more = false;
            if (live == 1) [[unlikely]]
                more = run_track<Clocked>(readers, tracks, index, time, true);
            else
                more = run_track<Clocked>(readers, tracks, index, time, false);
            if (more) {
                const std::int32_t next_time = tracks.heads[index].item.time;
                if (!chains.add(next_time, index)) [[unlikely]]
                    others.push(merge_key(next_time, index));
            } else {
                --live;
            }
            if (chains.at == chains.size || others.least < merge_key(time, chains.batch[chains.at])) break;
        }
    }
}

void merge(Readers& readers, Tracks& tracks) {
    const bool one_word = tracks.heads.size() <= 64, clocked = !tracks.clocks.empty();
    if (one_word)
        clocked ? merge_tracks<true>(readers, tracks) : merge_tracks<false>(readers, tracks);
    else
        clocked ? merge_chained<true>(readers, tracks) : merge_chained<false>(readers, tracks);
}

// Lists the file; returns the report of its error, or an empty text, with everything released
// (the report ends the run). With -w the first pass reads every track, to the fault, and its
// reader says where the fault lies.
std::string list_merged(TwoPassInput& input) {
    FirstPass pass = first_pass(input, time_forms, fault_positions != 0);
    std::string error;
    std::string met;  // the report of the tracks' readers
    if (pass.has_header) {
        time_stamps_whole_file(&pass.times);  // for the maps of seconds and bars, at the header
        print_header(pass.format, pass.ntracks, pass.division);  // it ends the run for a format above 2
        tracked_lines = true;
        Clocks clocks{{}, {}, nullptr};
        if (listed_time_forms != 0) clocks = make_clocks(pass);
        const std::size_t count = pass.tracks.size();
        Tracks tracks{std::vector<Head>(count), std::vector<MfReader*>(count, nullptr), clocks.tracks, {}};
        for (std::size_t i = 0; i < count; ++i) {
            tracks.heads[i].item.kind = MF_TRACK_START;
            tracks.heads[i].item.time = 0;
            tracks.offsets.push_back(pass.tracks[i].offset);
            char text[16];
            char* end = put_signed(text, wrap32(static_cast<std::int64_t>(i) + 1));
            *end++ = ' ';
            *end = '\0';
            tracks.heads[i].field = make_literal(text);
        }
        Readers readers{{}, tracks.readers.data(), count, count, first_block(count), input.fd, pass.input_end, pass.ntracks, {}};
        merge(readers, tracks);
        for (MfReader* r : readers.spare) mf_reader_free(r);
        free_clocks(clocks);
        time_stamps_whole_file(nullptr);
        tracked_lines = false;
        if (!pass.failed) error = readers.error;
        met = readers.error;
    }
    if (pass.failed) {
        // The readers of the tracks meet the pass's fault again where they read it (the pass
        // alone reads what lies outside the tracks' bodies), or another where the input has
        // changed since the pass: then the report says no more. A copy that ends where the
        // input failed ends them before that failure.
        const MfError found = mf_reader_error(pass.reader);
        const bool same = met.empty() || met == found.report || input.input_failed;
        char text[fault_words_room];
        fault_words(text, found.report, same ? &found : nullptr);
        error = text;
    }
    first_pass_free(pass);
    return error;
}

}  // namespace

int list_across_tracks(int fd) {
    TwoPassInput input = two_pass_input(fd);
    // The file's error ends the run as the reader's errors do, after every line before it.
    static std::string error;  // in static storage: the run ends with it
    error = list_merged(input);
    if (!error.empty()) {
        listing_flush();
        std::fprintf(stderr, "Error: %s\n", error.c_str());
        end_run(1);
    }
    return 0;
}
