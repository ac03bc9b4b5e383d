// all_tracks.cpp: the listing of midilist -a, all tracks in one time order, each line
// "TIME... TRACK REST" as the track-by-track listing has it with the track's number after its
// time fields, MTrk and TrkEnd with a time and the track too, folded lines under their line.
//
// A track's times cannot always be read where its lines stand: its measures count on from the
// time signatures of every track before it, also from those that lie later in time and so
// come later in this listing. So the listing is read twice over. First every line goes, the
// track's number left out, to the text of its track, which is the track as the track-by-track
// listing has it; the order of the tracks is checked here. Then the texts are read, track
// after track, by the reading of a track-by-track listing itself, which feeds the time forms'
// bookkeeping and maps by the one rule of that listing, and so gives its file byte for byte.
//
// The texts are held in memory up to a budget shared by the tracks and in one anonymous
// temporary file beyond it, each track's as a chain of blocks: memory grows with the number of
// tracks only. A line of a text that does not follow the one before it in the listing is
// preceded by a mark with its number, so that every report names the line as written.
#include "files.h"
#include "listmidi.h"
#include "vocabulary.h"
#include "wrap.h"

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A stretch of a track's text in the temporary file.
struct Block {
    std::int64_t offset;
    std::int64_t length;
};

// The text of one track.
struct TrackText {
    std::unique_ptr<char[]> memory;  // its last bytes, not yet in the file
    std::size_t used = 0;          // of the memory
    std::size_t room = 0;
    std::vector<Block> blocks;     // the bytes before them, in the file
    std::int64_t next_line = 0;    // the line of the listing that follows its last line unmarked
    bool ended = false;            // its TrkEnd line has come
    std::string last_times;        // -x: the time fields of its last line, and their spaces
};

std::vector<TrackText> texts;      // by track, from track 1
TrackText* current = nullptr;      // the text that the line goes to
int spill_fd = -1;                 // made when the texts first outgrow their memory
std::int64_t spill_end = 0;

// The memory that the texts share: a track spills when it holds its part. A file of many
// tracks gives each a small part, down to 256 bytes.
constexpr std::size_t texts_budget = std::size_t{8} << 20;

// Most pieces are short: they are moved as 32 bytes, which every caller's bytes are followed by
// (the window has them after every character of a line), where the memory has room for them.
constexpr std::size_t short_piece = 32;
static_assert(short_piece <= scan_readable);

std::size_t part_of_budget() {
    const std::size_t part = texts_budget / (texts.empty() ? 1 : texts.size());
    return part < 256 ? 256 : part > (std::size_t{1} << 20) ? std::size_t{1} << 20 : part;
}
std::size_t spill_at = texts_budget;  // the part of each track, once the last MTrk line has come

// What goes to the file is gathered first, so that the file is written a megabyte at a time,
// not a track's part at a time.
constexpr std::size_t stage_size = std::size_t{1} << 20;
std::unique_ptr<char[]> stage;     // the bytes after spill_end, not yet written
std::size_t staged = 0;

void write_stage() {
    if (staged == 0) return;
    if (spill_fd < 0) spill_fd = anonymous_file("listmidi");
    if (spill_fd < 0) fail_with("cannot make a temporary file for the tracks: %s", std::strerror(errno));
    if (!write_all_at(spill_fd, stage.get(), staged, spill_end))
        fail_with("cannot write the temporary file of the tracks: %s", std::strerror(errno));
    spill_end += static_cast<std::int64_t>(staged);
    staged = 0;
}

// The track's memory goes to the file, as a block of its own or at the end of its last one.
void spill(TrackText& text) {
    if (!stage) stage.reset(new char[stage_size]);
    const std::int64_t offset = spill_end + static_cast<std::int64_t>(staged);
    const auto length = static_cast<std::int64_t>(text.used);
    if (!text.blocks.empty() && text.blocks.back().offset + text.blocks.back().length == offset)
        text.blocks.back().length += length;  // it spilled last
    else
        text.blocks.push_back({offset, length});
    for (std::size_t done = 0; done < text.used;) {
        if (staged == stage_size) write_stage();
        const std::size_t taken = std::min(text.used - done, stage_size - staged);
        std::memcpy(stage.get() + staged, text.memory.get() + done, taken);
        staged += taken;
        done += taken;
    }
    text.used = 0;
}

// The bytes that do not fit. The memory grows by doubling, from 64 bytes, up to the track's
// part of the budget, which shrinks as tracks come (nearly all MTrk lines come first, before
// the tracks have grown); a full part goes to the file.
void put_beyond(TrackText& text, const char* bytes, std::size_t length) {
    while (length > 0) {
        if (text.used == text.room) {
            if (text.used >= spill_at) spill(text);
            const std::size_t room = text.used == 0 ? std::min(text.room == 0 ? 2 * short_piece : text.room, spill_at)
                                                    : std::min(2 * text.room, spill_at);
            if (room != text.room) {
                auto memory = std::unique_ptr<char[]>(new char[room]);  // not zeroed: only what is put is read
                if (text.used > 0) std::memcpy(memory.get(), text.memory.get(), text.used);
                text.memory = std::move(memory);
                text.room = room;
            }
        }
        const std::size_t taken = std::min(length, text.room - text.used);
        std::memcpy(text.memory.get() + text.used, bytes, taken);
        text.used += taken;
        bytes += taken;
        length -= taken;
    }
}

void put(const char* bytes, std::size_t length) {
    TrackText& text = *current;
    if (length <= short_piece && text.room - text.used >= short_piece) [[likely]] {
        std::memcpy(text.memory.get() + text.used, bytes, short_piece);
        text.used += length;
        return;
    }
    if (length > text.room - text.used) [[unlikely]] {
        put_beyond(text, bytes, length);
        return;
    }
    std::memcpy(text.memory.get() + text.used, bytes, length);
    text.used += length;
}

bool time_character(char c) { return c == '-' || (c >= '0' && c <= '9'); }

// The word comes next, as a word of its own.
const std::size_t start_length = std::strlen(track_start_line);
const std::size_t end_length = std::strlen(track_end_line);
bool word_here(const char* word, std::size_t length) {
    return *scan_next == *word && static_cast<std::size_t>(scan_line_end - scan_next) >= length &&
           std::memcmp(scan_next, word, length) == 0 &&
           (scan_next + length == scan_line_end || scan_next[length] == ' ');
}

// The head of a line: its time fields, each with its space, and the track's number after
// them, the last number before the line's keyword. It is read where it stands in the window,
// which holds a megabyte of any line.
struct Head {
    const char* times;         // the time fields and their spaces
    std::size_t times_length;
    const char* track;         // the track's number as written
    std::size_t track_length;
};

Head read_head() {
    const char* p = scan_next;
    const char* const end = scan_line_end;
    Head head{p, 0, p, 0};
    for (std::size_t fields = 1;; ++fields) {
        const char* field = p;
        while (p != end && *p != ' ') ++p;
        if (p == end && scan_line_goes_on) scan_fail("more than a megabyte of times and track at the start of the line");
        if (p == end || p + 1 == end) {
            if (fields == 1) scan_fail("missing the track after the time");
            scan_fail("missing the keyword after the time and the track");
        }
        ++p;  // the space
        if (!time_character(*p)) {
            if (fields == 1) scan_fail("missing the track after the time (a line of a track-by-track listing in a listing of midilist -a)");
            head.times_length = static_cast<std::size_t>(field - head.times);
            head.track = field;
            head.track_length = static_cast<std::size_t>(p - 1 - field);
            scan_next = p;
            return head;
        }
    }
}

const char* track_text(const Head& head) { return scan_quote(head.track, head.track_length, 40); }

// The track that the head names, from 1 on.
std::size_t track_of(const Head& head) {
    std::size_t track = 0;
    for (std::size_t i = 0; i < head.track_length; ++i) {
        const char c = head.track[i];
        if (c < '0' || c > '9') scan_fail("track %s is no track number (the tracks count from 1)", track_text(head));
        if (track < (std::size_t{1} << 40)) track = track * 10 + static_cast<std::size_t>(c - '0');
    }
    if (track == 0) scan_fail("track %s is no track number (the tracks count from 1)", track_text(head));
    return track;
}

// The line goes to the text of the track: a mark where it does not follow the text's last line,
// the time fields, and the rest of the line after the track's number.
void pass_line(TrackText& text, const char* times, std::size_t times_length) {
    current = &text;
    // A line of the listing that begins with the mark's byte itself is marked too, so that its
    // own first byte is read as text.
    const char* first = times_length > 0 ? times : scan_next;
    if (text.next_line != scan_line || (first != scan_line_end && *first == '\x01')) {
        char mark[short_piece] = {};  // the line's number of 19 digits at most, and its bytes 01
        mark[0] = '\x01';
        char* end = std::to_chars(mark + 1, mark + sizeof mark - 1, scan_line).ptr;
        *end++ = '\x01';
        put(mark, static_cast<std::size_t>(end - mark));
    }
    text.next_line = scan_line + 1;
    put(times, times_length);
    scan_pass_line(put);
}

void route_line(TrackText*& last) {
    if (!time_character(*scan_next)) scan_fail("missing the time at the start of the line");
    const Head head = read_head();
    const std::size_t track = track_of(head);
    const std::size_t begun = texts.size();
    if (word_here(track_start_line, start_length)) {
        if (track <= begun) scan_fail("a second MTrk line of track %s", track_text(head));
        if (track > begun + 1) scan_fail("MTrk of track %s before that of track %zu", track_text(head), begun + 1);
        texts.emplace_back();
        spill_at = part_of_budget();
        last = &texts.back();
        if (data_bytes_raw) last->last_times.assign(head.times, head.times_length);
        pass_line(*last, head.times, head.times_length);
        return;
    }
    if (track > begun) scan_fail("a line of track %s, which has no MTrk line before it", track_text(head));
    TrackText& text = texts[track - 1];
    if (text.ended) scan_fail("a line of track %s after its TrkEnd", track_text(head));
    times_gather(static_cast<std::int32_t>(track - 1), head.times, head.times + head.times_length, scan_next);
    text.ended = word_here(track_end_line, end_length);
    if (data_bytes_raw) text.last_times.assign(head.times, head.times_length);
    last = &text;
    pass_line(text, head.times, head.times_length);
    if (text.ended) {  // an ended track holds no memory
        if (text.used > 0) spill(text);
        text.memory.reset();
        text.room = 0;
    }
}

// -x: a track that the listing leaves open (that of a damaged file stops at the fault) ends at
// the time of its last line: its text gets a TrkEnd line at that time, marked with the line
// after the listing's last, where its TrkEnd was due.
void close_text(TrackText& text) {
    char mark[short_piece] = {};
    mark[0] = '\x01';
    char* end = std::to_chars(mark + 1, mark + sizeof mark - 1, scan_line + 1).ptr;
    *end++ = '\x01';
    std::string line = text.last_times + track_end_line + "\n";
    const std::size_t length = line.size();
    line.resize(length + short_piece);  // put may read a short piece's room whole
    current = &text;
    put(mark, static_cast<std::size_t>(end - mark));
    put(line.data(), length);
    text.ended = true;
}

// A line that begins with a tab goes on the line before it, which it may fold, in its track.
void pass_tab_line(TrackText* last) {
    if (last == nullptr || last->ended) {
        if (scan_blank_line()) return;
        scan_fail("a line outside a track (MTrk missing)");
    }
    pass_line(*last, scan_next, 0);
}

// ---- The texts, read back track after track ----

std::size_t reading = 0;           // the track whose text is read
std::size_t block_index = 0;       // its block, and how far into it
std::int64_t block_done = 0;
std::size_t memory_done = 0;       // then how far into its memory

std::size_t read_texts(char* into, std::size_t room) {
    while (reading < texts.size()) {
        TrackText& text = texts[reading];
        if (block_index < text.blocks.size()) {
            const Block& block = text.blocks[block_index];
            const auto left = static_cast<std::size_t>(block.length - block_done);
            const std::size_t want = left < room ? left : room;
            const ssize_t got = ::pread(spill_fd, into, want, static_cast<off_t>(block.offset + block_done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) fail_with("cannot read the temporary file of the tracks: %s", got < 0 ? std::strerror(errno) : "it is short");
            block_done += got;
            if (block_done == block.length) {
                ++block_index;
                block_done = 0;
            }
            return static_cast<std::size_t>(got);
        }
        if (memory_done < text.used) {
            const std::size_t left = text.used - memory_done;
            const std::size_t got = left < room ? left : room;
            std::memcpy(into, text.memory.get() + memory_done, got);
            memory_done += got;
            return got;
        }
        text = TrackText{};  // its memory given back
        ++reading;
        block_index = 0;
        block_done = 0;
        memory_done = 0;
    }
    return 0;
}

void start_texts() {
    texts.clear();
    current = nullptr;
    spill_at = texts_budget;
    if (spill_end > 0 && ::ftruncate(spill_fd, 0) != 0) {}  // the disk of the last listing, given back; a failure costs only that
    spill_end = 0;
    staged = 0;
    reading = 0;
    block_index = 0;
    block_done = 0;
    memory_done = 0;
}

}  // namespace

void read_all_tracks() {
    start_texts();
    TrackText* last = nullptr;  // the track of the last line
    do {
        if (scan_next != scan_line_end && time_character(*scan_next)) {
            route_line(last);
            continue;
        }
        if (scan_next != scan_line_end && *scan_next == '\t') {
            pass_tab_line(last);
            continue;
        }
        if (holds_nothing()) continue;
        if (scan_accept(header_keyword)) scan_fail("a second MFile line");
        if (line_is(track_start_line) || line_is(track_end_line))
            scan_fail("%s without a time and a track: a line of a track-by-track listing in a listing of all tracks in one "
                      "time order (midilist -a)", line_is(track_start_line) ? track_start_line : track_end_line);
        route_line(last);
    } while (scan_next_line());
    for (std::size_t track = 0; track < texts.size(); ++track)
        if (!texts[track].ended) {
            if (data_bytes_raw) {
                close_text(texts[track]);
                continue;
            }
            ++scan_line;  // the line where TrkEnd was due
            scan_fail("the listing ends inside track %zu: TrkEnd missing", track + 1);
        }
    write_stage();
    stage.reset();
    times_resolve();
    scan_open_marked(read_texts);
    read_timed_tracks();
    start_texts();
}

// The end of a line's time fields: where a word begins that is no time (its keyword).
static const char* end_of_time_fields() {
    const char* p = scan_next;
    while (p != scan_line_end && time_character(*p)) {
        while (p != scan_line_end && *p != ' ') ++p;
        if (p != scan_line_end) ++p;
    }
    return p;
}

void hold_rest_of_listing(std::int32_t track) {
    start_texts();
    texts.emplace_back();
    TrackText& text = texts.back();
    do {
        if (scan_next != scan_line_end && time_character(*scan_next)) {
            const char* keyword = end_of_time_fields();
            times_gather(track, scan_next, keyword, keyword);
        } else if (line_is(track_start_line)) {
            track = wrap32(std::int64_t{track} + 1);
        }
        pass_line(text, scan_next, 0);
    } while (scan_next_line());
    write_stage();
    stage.reset();
    times_resolve();
    scan_open_marked(read_texts);
    scan_next_line();  // the line where the first time in seconds or bars stands, again
}
