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
// holds few at once.
struct Readers {
    std::vector<MfReader*> spare;
    std::size_t block;  // the size of each one's block
    int fd;
    std::int64_t input_end;
    std::int16_t ntracks;      // the header's count
    std::string error;         // the report of a track's reader that met the file's error
};

MfReader* open_reader(Readers& readers, std::int64_t offset, std::int32_t index) {
    MfReader* r = nullptr;
    if (!readers.spare.empty()) {
        r = readers.spare.back();
        readers.spare.pop_back();
    } else {
        r = mf_reader_new();
        if (r == nullptr) no_memory();
        mf_reader_block_size(r, readers.block);
        mf_reader_merge_sysex(r, Mf_merge_sysex);
    }
    mf_reader_from_fd_at(r, readers.fd, offset);
    mf_reader_start_at_track(r, index);
    mf_reader_tracks_left(r, wrap16(std::int64_t{readers.ntracks} - index));
    if (readers.input_end >= 0) mf_reader_end_at(r, readers.input_end);
    return r;
}

void close_reader(Readers& readers, MfReader*& reader) {
    const MfError error = mf_reader_error(reader);
    if (error.message != nullptr && readers.error.empty()) readers.error = error.report;
    readers.spare.push_back(reader);
    reader = nullptr;
}

// "MTrk" and "TrkEnd" with a time and the track: the start of the track, and its last event.
void print_boundary(std::int32_t time, const char* text) {
    Mf_current_time = time;
    time_prefix();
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
// the wheel's size, has a slot: a bit for every track, which give the tracks of one time in
// order, a word of them at once, however many tracks share it and in whatever order they came.
// Any other time (further on, or one that has gone back), and a track beyond what a slot's
// words count, is not the wheel's: it waits in a heap, whose least key the merge compares with
// the wheel's before it takes a track from it.
//
// The wheel lives in the merge's own variables and its arrays are reached by plain pointers:
// nothing that the lines call can see it, so the compiler keeps its fields at hand across
// those calls instead of reading them again after each.
template <bool OneWord>
struct Wheel {
    static constexpr std::size_t most_words = 64;  // of a slot: the tracks that it can hold
    std::uint64_t* bits;         // a column of slots for each 64 tracks: word w of slot s at w * slots + s
    std::uint8_t* occupied;      // slot by slot: not 0 where the slot may hold a track (see find_least)
    std::size_t words;           // of a slot
    std::size_t capacity;        // the tracks that a slot can hold: words * 64
    std::size_t slots;           // a power of two, of 64 at least
    std::int64_t base = 0;       // the time of the current slot: every slot's time lies from
                                 // here on, below base + slots
    std::size_t current = 0;     // the current slot, base's
    std::size_t word_at = 0;     // the current slot's words before this hold no track

    // Up to 1024 slots, as far as they take 32 KB, at least 64: of real tracks, nearly every
    // line follows the one before within a beat, and the slots stay in the cache.
    static std::size_t slots_for(std::size_t words) {
        std::size_t n = 64;
        while (n < 1024 && n * 2 * words * 8 <= (std::size_t{1} << 15)) n *= 2;
        return n;
    }
    static std::size_t words_for(std::size_t tracks) { return OneWord ? 1 : std::min((tracks + 63) / 64, most_words); }
    // The words of its arrays, for the storage it is made in.
    static std::size_t storage_for(std::size_t tracks) {
        const std::size_t w = words_for(tracks), n = slots_for(w);
        return n * w + n / 8;
    }
    Wheel(std::size_t tracks, std::uint64_t* storage)
        : bits(storage), words(words_for(tracks)), capacity(words * 64), slots(slots_for(words)) {
        occupied = reinterpret_cast<std::uint8_t*>(bits + slots * words);
    }

    // The column of the word of 64 tracks.
    std::uint64_t* column(std::size_t word) const { return bits + word * slots; }

    // Puts the track of the bit in the column in the slot of its time; false when the time is
    // not the wheel's. A track put in the current slot must come after those taken from it
    // already (or word_at be set back).
    [[gnu::always_inline]] bool add_to(std::uint64_t* words_column, std::uint64_t bit, std::int32_t time) {
        const auto ahead = static_cast<std::uint64_t>(std::int64_t{time} - base);
        if (ahead >= slots) [[unlikely]]
            return false;
        const std::size_t slot = static_cast<std::size_t>(time) & (slots - 1);
        words_column[slot] |= bit;
        occupied[slot] = 1;
        return true;
    }
    // The same of any track; false too where the track is not the wheel's.
    bool add(std::int32_t time, std::size_t index) {
        return (OneWord || index < capacity) && add_to(column(index / 64), std::uint64_t{1} << (index % 64), time);
    }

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
        word_at = 0;
    }

    // Moves on to the first word of the slots that holds a track, at word_at of the current
    // slot: the least time, and in it the least tracks (the slots hold one). A slot's byte in
    // occupied is cleared only here, as its words are found empty: taking a word of tracks then
    // costs no look at the words after it.
    [[gnu::always_inline]] void find_least() {
        for (;;) {
            if (occupied[current] != 0) {
                for (std::size_t w = word_at; w < words; ++w)
                    if (bits[w * slots + current] != 0) {
                        word_at = w;
                        return;
                    }
                occupied[current] = 0;
            }
            move_to_filled();
        }
    }

    // With no track in the slots, they move on to the time.
    void move_on_to(std::int32_t time) {
        current = static_cast<std::size_t>(time) & (slots - 1);
        base = time;
        word_at = 0;
    }

    // The key of the least track of the slots (find_least).
    std::uint64_t least_key() const {
        const auto first = word_at * 64 + static_cast<std::size_t>(std::countr_zero(bits[word_at * slots + current]));
        return merge_key(static_cast<std::int32_t>(base), first);
    }

    // Takes the word of the least tracks out of the slots (find_least): its tracks are taken in
    // order, and what is left of it put back if a key of the heap comes before them.
    [[gnu::always_inline]] std::uint64_t take_word() {
        std::uint64_t& row = bits[word_at * slots + current];
        const std::uint64_t taken = row;
        row = 0;
        return taken;
    }
    void put_back(std::uint64_t rest) { bits[word_at * slots + current] |= rest; }
};

// Writes the line of the track's head and reads its next item: false when the track has no
// more lines, its TrkEnd written or its reader at the file's error. Its first line opens its
// reader, which reads the chunk's head again (only an input that fails now can stop it).
[[gnu::always_inline]] inline bool print_and_advance(Readers& readers, const TrackView& tracks, std::size_t index) {
    MfEvent& e = tracks.heads[index].item;
    MfReader*& reader = tracks.readers[index];
    const std::int32_t* v = e.value;
    Mf_current_time = e.time;
    switch (e.kind) {
        case MF_NOTE_ON: print_tracked_note_on(e.channel, e.data[0], e.data[1]); break;
        case MF_NOTE_OFF: print_tracked_note_off(e.channel, e.data[0], e.data[1]); break;
        case MF_CONTROLLER: print_tracked_controller(e.channel, e.data[0], e.data[1]); break;
        case MF_KEY_PRESSURE: print_tracked_key_pressure(e.channel, e.data[0], e.data[1]); break;
        case MF_PITCH_BEND: print_tracked_pitch_bend(e.channel, e.data[0], e.data[1]); break;
        case MF_PROGRAM: print_tracked_program(e.channel, e.data[0]); break;
        case MF_CHANNEL_PRESSURE: print_tracked_channel_pressure(e.channel, e.data[0]); break;
        case MF_SYSEX: print_sysex(e.length, e.bytes); break;
        case MF_SYSEX_PACKET: print_sysex_packet(e.length, e.bytes); break;
        case MF_META_OTHER: print_meta_other(e.type, e.length, e.bytes); break;
        case MF_SEQUENCE_NUMBER: print_sequence_number(wrap16(v[0])); break;
        case MF_END_OF_TRACK: print_end_of_track(); break;
        case MF_SMPTE_OFFSET: print_smpte_offset(wrap16(v[0]), wrap16(v[1]), wrap16(v[2]), wrap16(v[3]), wrap16(v[4])); break;
        case MF_TEMPO: print_tempo(v[0]); break;
        case MF_TIME_SIGNATURE: print_time_signature(wrap16(v[0]), wrap16(v[1]), wrap16(v[2]), wrap16(v[3])); break;
        case MF_KEY_SIGNATURE: print_key_signature(wrap16(v[0]), wrap16(v[1])); break;
        case MF_SEQUENCER_SPECIFIC: print_sequencer_specific(e.length, e.bytes); break;
        case MF_TEXT:
            track_number = wrap16(static_cast<std::int64_t>(index) + 1);  // which names the first track's sequence
            print_text_meta(e.type, e.length, e.bytes);
            break;
        case MF_TRACK_START:
            reader = open_reader(readers, tracks.offsets[index], static_cast<std::int32_t>(index));
            if (mf_reader_next(reader, &e) != MF_EVENT || e.kind != MF_TRACK_START) {
                close_reader(readers, reader);
                return false;
            }
            print_boundary(0, track_start_line);
            break;
        case MF_TRACK_END:
            print_boundary(e.time, track_end_line);
            close_reader(readers, reader);
            return false;
        default: break;
    }
    if (mf_reader_next(reader, &e) == MF_EVENT) [[likely]]
        return true;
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

// The merge of the tracks' lines: by a wheel of one word a slot for up to 64 tracks, and for
// lines with times in other forms than ticks, each track's clock.
template <bool OneWord, bool Clocked>
void merge_tracks(Readers& readers, Tracks& all) {
    const std::size_t count = all.heads.size();
    const TrackView tracks{all.heads.data(), all.readers.data(), Clocked ? all.clocks.data() : nullptr, all.offsets.data()};
    std::vector<std::uint64_t> storage(Wheel<OneWord>::storage_for(count), 0);
    Wheel<OneWord> wheel(count, storage.data());
    Heap others;
    for (std::size_t i = 0; i < count; ++i)
        if (!wheel.add(0, i)) others.push(merge_key(0, i));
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
                wheel.word_at = 0;  // a time gone back may come to the current slot's, before its word
            } else {
                --live;
            }
            continue;
        }
        if (!held) return;  // no track has lines to come
        // The tracks of the current time, a word of them at once. A track's next line is at a
        // later time, or (gone back, or further on) in the heap: only a key of the heap can come
        // before the rest, one that was there already or that it takes meanwhile. Where none
        // comes before the word's last, the tracks are taken with no look at the heap.
        const auto time = static_cast<std::int32_t>(wheel.base);
        const std::size_t word_base = wheel.word_at * 64;
        std::uint64_t* const word_column = wheel.column(wheel.word_at);
        std::uint64_t rest = wheel.take_word();
        const std::uint64_t word_end = merge_key(time, word_base + 64);
        bool heap_in_word = others.least < word_end;
        std::size_t index = word_base + static_cast<std::size_t>(std::countr_zero(rest));
        for (;;) {
            const std::uint64_t bit = rest & (0 - rest);
            rest ^= bit;
            std::size_t next = 0;
            // The lines of the tracks lie all over the memory: the next one's are fetched while
            // this one's are written (its reader's fields for the common events lie in its first line).
            if (rest != 0) {
                next = word_base + static_cast<std::size_t>(std::countr_zero(rest));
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
                if (!wheel.add_to(word_column, bit, next_time)) [[unlikely]] {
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

void merge(Readers& readers, Tracks& tracks) {
    const bool one_word = tracks.heads.size() <= 64, clocked = !tracks.clocks.empty();
    if (one_word)
        clocked ? merge_tracks<true, true>(readers, tracks) : merge_tracks<true, false>(readers, tracks);
    else
        clocked ? merge_tracks<false, true>(readers, tracks) : merge_tracks<false, false>(readers, tracks);
}

// The per-reader block: the readers of all tracks together hold about 8 MiB.
std::size_t block_for(std::size_t tracks) {
    constexpr std::size_t all = std::size_t{8} << 20;
    return tracks == 0 ? all : all / tracks;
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
        Readers readers{{}, block_for(count), input.fd, pass.input_end, pass.ntracks, {}};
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
