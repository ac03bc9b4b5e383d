// lines.cpp: every line of a listing read back and written at once through the library's
// writer: the header line, the track boundaries, and the event lines (channel messages in
// both wordings, meta events, sysex messages and F7 packets). Blank lines and comments, which
// hand edits bring, hold nothing for the file.
#include "listmidi.h"
#include "quick_lines.h"
#include <midilist/midifile.h>
#include "vocabulary.h"
#include "wrap.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

// ---- Options ----
bool data_bytes_raw = false;  // -x
bool packets_apart = false;   // -m
bool running_status = false;  // -r

// ---- What the listing has said so far ----
std::int16_t has_header = 0;              // nonzero once the MFile line has been read
static TrackPlace previous{0, 0};         // the track's previous event; tick 0 and line 0 at its start
static std::int64_t event_line = 0;       // the line that the current event line began on

// The largest length of a meta event and of an F7 packet, and the largest sysex message with its
// f0 (the length field counts the bytes after it): what a variable-length quantity can carry.
constexpr std::uint32_t largest_payload = 0x0FFFFFFF;

// A time may not go back within its track, and the step from the previous event must fit the
// four bytes of a variable-length quantity: no file can carry either. Each line takes its delta
// time when its event is written, after its fields (a Tempo line's may move its tick).
[[gnu::always_inline]] static inline std::uint32_t delta_to(std::int32_t time) {
    const std::int64_t step = std::int64_t{time} - previous.tick;
    if (step < 0) times_fail_going_back(event_line, time, previous);
    if (step > 0x0FFFFFFF) times_fail_step(event_line, time, previous, step);
    previous = {time, event_line};
    return static_cast<std::uint32_t>(step);
}

// ---- Fields ----

// Where -x would take more values than the field takes now, the note that says so; null where not.
static const char* note_of_wider_range(const ListingField& field) {
    static char note[64];
    if (data_bytes_raw || (field.raw_min == field.min && field.raw_max == field.max)) return nullptr;
    std::snprintf(note, sizeof note, "%ld..%ld with -x", static_cast<long>(field.raw_min), static_cast<long>(field.raw_max));
    return note;
}

// Reports a value outside the field's range.
[[noreturn]] static void fail_field_range(const char* label, const ListingField& field) {
    scan_fail_range(label, field_min(field), field_max(field), note_of_wider_range(field));
}

static std::int64_t read_field_number(const char* label, const ListingField& field) {
    std::int64_t value = 0;
    if (!scan_number(value)) scan_fail("missing the number after %s", label);
    if (value < field_min(field) || value > field_max(field)) fail_field_range(label, field);
    return value;
}

// The pitch class of the note name that comes next, in either case, the longest that matches
// (c# before c); 12 when none does.
static std::size_t note_name_here(std::size_t& name_length) {
    std::size_t pitch_class = std::size(note_name_table);
    name_length = 0;
    for (std::size_t i = 0; i < std::size(note_name_table); ++i) {
        const char* name = note_name_table[i];
        std::size_t length = 0;
        while (name[length] != '\0' && scan_next + length != scan_line_end &&
               (scan_next[length] | 0x20) == name[length])  // ASCII letters: upper case reads as lower; # stays #
            ++length;
        if (name[length] == '\0' && length > name_length) {
            pitch_class = i;
            name_length = length;
        }
    }
    return pitch_class;
}

// A key as midilist prints it: a number, or a note name with its octave (key / 12, with no
// offset; upper-case letters are read too), up to key 127, or 255 with -x.
static std::uint8_t read_key(const char* label, const ListingField& field) {
    if (scan_next != scan_line_end && (*scan_next == '-' || (*scan_next >= '0' && *scan_next <= '9')))
        return static_cast<std::uint8_t>(read_field_number(label, field));
    std::size_t name_length = 0;
    const std::size_t pitch_class = note_name_here(name_length);
    if (pitch_class == std::size(note_name_table))
        scan_fail("missing the key after %s (a number, or a note name and its octave such as c#5)", label);
    const char* const note = scan_next;
    scan_next += name_length;
    if (scan_next != scan_line_end && *scan_next == '#') {  // a sharp that the table does not have: e#, b#
        char names[64] = "";
        for (const char* n : note_name_table) std::strcat(std::strcat(names, " "), n);
        scan_fail("no note %s# (the names are%s)", scan_quote(note, name_length), names);
    }
    std::int64_t octave = 0;
    if (!scan_number(octave)) scan_fail("missing the octave of note %s", scan_quote(note, 1));  // named by its letter
    const std::int64_t key = octave * 12 + static_cast<std::int64_t>(pitch_class);
    if (key < field_min(field) || key > field_max(field)) {
        const char* wider = note_of_wider_range(field);
        // An octave kept at the numbers' limit has no key to name: the note alone is quoted.
        char is_key[32] = "";
        if (octave > -scan_number_limit && octave < scan_number_limit)
            std::snprintf(is_key, sizeof is_key, " is key %lld,", static_cast<long long>(key));
        scan_fail("%s%s%s out of range %ld..%ld%s%s%s", label, scan_quote(note, static_cast<std::size_t>(scan_next - note), 40),
                  is_key, static_cast<long>(field_min(field)), static_cast<long>(field_max(field)), wider != nullptr ? " (" : "",
                  wider != nullptr ? wider : "", wider != nullptr ? ")" : "");
    }
    return static_cast<std::uint8_t>(key);
}

// The printed value is msb x 128 + lsb in 16 bits, each byte as read. The bytes are the usual
// 7-bit pair for 0..16383; with -x, as far as they go above it, where the msb stays 255.
static void bend_bytes(std::int64_t value, std::uint8_t data[2]) {
    const std::uint32_t u = static_cast<std::uint16_t>(value);  // the 16 bits that were printed
    if (u > 255 * 128 + 255)
        scan_fail("v=%s is no pitch-wheel value (-32768..-32641 or 0..32767)", scan_quote(scan_number_text, scan_number_length, 40));
    const std::uint32_t msb = u >> 7 <= 255 ? u >> 7 : 255;
    data[0] = static_cast<std::uint8_t>(u - msb * 128);
    data[1] = static_cast<std::uint8_t>(msb);
}

// midilist prints 2 to the power of the exponent byte, in 16 bits: an exponent of 0 or less
// gives 1, 15 gives -32768, 16 and more give 0. The exponent written is the smallest that
// gives the value (0 for 1, 16 for 0); any other lists the same.
static std::uint8_t exponent_of(std::int64_t d) {
    if (d == 0) return 16;
    if (d == -32768) return 15;
    for (std::uint8_t exponent = 0; exponent <= 14; ++exponent)
        if (d == std::int64_t{1} << exponent) return exponent;
    scan_fail("TimeSig denominator %s is not a power of two (1, 2, 4 .. 16384, or -32768 or 0)",
              scan_quote(scan_number_text, scan_number_length, 40));
}

// The lead of a field, in either wording; returns the value's name for the reports.
static const char* read_lead(const ListingField& field) {
    for (const char* lead : field.lead)
        if (scan_accept(lead)) return field.label != nullptr ? field.label : lead + 1;  // the lead without its space
    if (field.missing != nullptr) scan_fail("missing %s", field.missing);
    scan_fail("missing%s (or%s)", field.lead[0], field.lead[1]);
}

// The bytes of a field's value: a data byte for a key or a number of a byte's range, a byte's
// two's complement for a signed byte, two and three bytes big-endian for the wider numbers,
// both data bytes for a pitch-wheel value.
static void read_field(const ListingField& field, FieldBytes& out) {
    const char* label = read_lead(field);
    switch (field.kind) {
        case FieldKind::key: out.bytes[out.count++] = read_key(label, field); return;
        case FieldKind::bend: bend_bytes(read_field_number(label, field), out.bytes + out.count); out.count += 2; return;
        case FieldKind::mode:
            for (std::uint8_t byte = 0; byte < 2; ++byte)
                if (scan_accept(mode_words[byte])) {
                    out.bytes[out.count++] = byte;  // midilist prints the second word for any nonzero byte
                    return;
                }
            scan_fail("missing %s", field.missing);
        case FieldKind::denominator: out.bytes[out.count++] = exponent_of(read_field_number(label, field)); return;
        case FieldKind::number: break;
    }
    const std::int64_t value = read_field_number(label, field);
    const std::int64_t span = std::int64_t{field.raw_max} - field.raw_min;
    for (int shift = span > 0xFFFF ? 16 : span > 0xFF ? 8 : 0; shift >= 0; shift -= 8)
        out.bytes[out.count++] = static_cast<std::uint8_t>(value >> shift);  // two's complement of a negative value
}

// ---- Channel messages ----

// The channel (1..16 in the line) and the data bytes: the quick way (quick_lines.h), or field by
// field, which reports what is wrong.
static void read_channel_line(std::int32_t time, const LineKind& kind) {
    FieldBytes values{{}, 0};
    if (!read_channel_fields_quickly(kind, values)) {
        values.count = 0;
        for (std::uint8_t i = 0; i < kind.field_count; ++i) read_field(kind.fields[i], values);
    }
    output_check(mf_writer_channel_event(output_writer(), delta_to(time), kind.code, static_cast<std::int16_t>(values.bytes[0] - 1),
                                         values.bytes + 1, values.count - 1));
}

// ---- Sysex messages and F7 packets ----

// A SysEx line is a whole F0 message. In midilist's listing, where the packets of a divided
// message are joined, one whose bytes do not end with f7 is a message whose last packet was
// empty: the file needs that empty packet after it, or a joining reader would wait for more.
// In a listing of midilist -m (listmidi -m), where SysEx and Arb lines are the file's messages
// and packets as they stand, it is written as it stands.
static void read_sysex_line(std::int32_t time) {
    payload_begin(largest_payload + 1, "a SysEx message above 0x0FFFFFFF bytes after its f0");
    const std::uint32_t length = read_hex_payload();
    if (length == 0 || payload_byte(0) != 0xF0) scan_fail("a SysEx line begins with the byte f0");
    output_check(mf_writer_event_head(output_writer(), delta_to(time), 0xF0, 0, length - 1));
    payload_write(1);
    if (!packets_apart && payload_last() != 0xF7) output_check(mf_writer_event_head(output_writer(), 0, 0xF7, 0, 0));
}

// An Arb line holds the bytes of an F7 packet without the F7 status.
static void read_packet_line(std::int32_t time) {
    payload_begin(largest_payload, "an F7 packet above 0x0FFFFFFF bytes");
    const std::uint32_t length = read_hex_payload();
    output_check(mf_writer_event_head(output_writer(), delta_to(time), 0xF7, 0, length));
    payload_write(0);
}

// ---- Meta events ----

// The tick of a tempo or a time signature: its gathered one with the maps of the whole file,
// where they give the times of the lines; otherwise the one its time gave.
static std::int32_t place_time_meta(std::int32_t time, bool tempo, bool signature) {
    return (tempo || signature) && times_whole() ? times_gathered_tick(time, event_line) : time;
}

// The payload read, after its head. Time signatures and tempos count for the times of the
// lines after them, whichever line wrote them: a meta of type 0x58 with at least four bytes is
// a time signature for every reader, and one of type 0x51 with at least three a tempo.
static void write_meta_payload(std::int32_t time, std::uint8_t type) {
    const std::uint32_t length = payload_length();
    const bool tempo = type == tempo_line.code && length >= 3;
    const bool signature = type == time_signature_line.code && length >= 4;
    const std::int32_t value = tempo ? payload_byte(0) << 16 | payload_byte(1) << 8 | payload_byte(2) : 0;
    time = place_time_meta(time, tempo, signature);
    output_check(mf_writer_event_head(output_writer(), delta_to(time), 0xFF, type, length));
    payload_write(0);
    if (signature) times_signature(time, signed_byte(payload_byte(0)), signed_byte(payload_byte(1)), event_line);
    if (tempo) times_tempo(time, value, event_line);
}

static void read_sequencer_specific_line(std::int32_t time) {
    payload_begin(largest_payload, "a meta event above 0x0FFFFFFF bytes");
    read_hex_payload();
    write_meta_payload(time, 0x7F);
}

// A meta line of fixed fields: their bytes are the payload.
static void read_fixed_meta_line(std::int32_t time, const LineKind& kind) {
    FieldBytes values{{}, 0};
    for (std::uint8_t i = 0; i < kind.field_count; ++i) read_field(kind.fields[i], values);
    const std::int32_t tempo = values.bytes[0] << 16 | values.bytes[1] << 8 | values.bytes[2];
    time = place_time_meta(time, kind.code == tempo_line.code, kind.code == time_signature_line.code);
    output_check(mf_writer_meta_event(output_writer(), delta_to(time), kind.code, values.bytes, values.count));
    if (kind.code == time_signature_line.code)
        times_signature(time, signed_byte(values.bytes[0]), signed_byte(values.bytes[1]), event_line);
    if (kind.code == tempo_line.code) times_tempo(time, tempo, event_line);
}

static std::size_t read_word(const char*& word);
static bool word_is(const char* word, std::size_t length, const char* text);

// Hex bytes " %02x" of a meta line's payload as far as its physical line goes, up to `count`.
static std::size_t hex_bytes_of_the_line(std::uint8_t* bytes, std::size_t count) {
    std::size_t got = 0;
    while (got < count && scan_line_end - scan_next >= 3 && scan_next[0] == ' ' && hex_digit(scan_next[1]) >= 0 &&
           hex_digit(scan_next[2]) >= 0) {
        bytes[got++] = static_cast<std::uint8_t>(hex_digit(scan_next[1]) * 16 + hex_digit(scan_next[2]));
        scan_next += 3;
    }
    return got;
}

bool read_time_meta(std::int32_t& kind, std::int32_t values[2]) {
    const char* word = nullptr;
    const std::size_t length = read_word(word);
    const bool tempo = word_is(word, length, tempo_line.keyword[short_wording]);
    if (tempo || word_is(word, length, time_signature_line.keyword[short_wording])) {
        const LineKind& line = tempo ? tempo_line : time_signature_line;
        FieldBytes fields{{}, 0};
        for (std::uint8_t i = 0; i < line.field_count; ++i) read_field(line.fields[i], fields);
        kind = tempo ? MF_TEMPO : MF_TIME_SIGNATURE;
        values[0] = tempo ? fields.bytes[0] << 16 | fields.bytes[1] << 8 | fields.bytes[2] : signed_byte(fields.bytes[0]);
        values[1] = tempo ? 0 : signed_byte(fields.bytes[1]);
        return true;
    }
    // "Meta 0x51" and "Meta 0x58" in hex: a tempo of three bytes or more, a signature of four.
    const std::size_t prefix = std::strlen(meta_type_prefix);
    if (!word_is(word, length, meta_keyword) || !scan_accept(" ")) return false;
    if (read_word(word) != prefix + 2 || std::memcmp(word, meta_type_prefix, prefix) != 0) return false;
    const int high = hex_digit(word[prefix]), low = hex_digit(word[prefix + 1]);
    const int type = high * 16 + low;
    if (high < 0 || low < 0 || (type != tempo_line.code && type != time_signature_line.code)) return false;
    std::uint8_t bytes[4];
    const std::size_t wanted = type == tempo_line.code ? 3 : 4;
    if (hex_bytes_of_the_line(bytes, wanted) < wanted) return false;
    kind = type == tempo_line.code ? MF_TEMPO : MF_TIME_SIGNATURE;
    values[0] = kind == MF_TEMPO ? bytes[0] << 16 | bytes[1] << 8 | bytes[2] : signed_byte(bytes[0]);
    values[1] = kind == MF_TEMPO ? 0 : signed_byte(bytes[1]);
    return true;
}

// The word from here to a space, a backslash or the end of the line, read past.
static std::size_t read_word(const char*& word) {
    word = scan_next;
    while (scan_next != scan_line_end && *scan_next != ' ' && *scan_next != '\\') ++scan_next;
    return static_cast<std::size_t>(scan_next - word);
}

static bool word_is(const char* word, std::size_t length, const char* text) {
    return std::strlen(text) == length && std::memcmp(word, text, length) == 0;
}

// The text meta type of a label: 1 to 8, the sequence name 3; 0 for any other word.
static std::uint8_t text_type_of(const char* word, std::size_t length) {
    if (word_is(word, length, sequence_name_label)) return 3;
    for (std::uint8_t type = 1; type < std::size(text_meta_labels); ++type)
        if (word_is(word, length, text_meta_labels[type])) return type;
    return 0;
}

// "Meta TrkEnd", a text label and its quoted text, or "Meta 0x" and the type in two hex
// digits, followed by a quoted text or by hex bytes, for any type.
static void read_meta_line(std::int32_t time) {
    scan_expect(" ", "the space after Meta");
    const char* word = nullptr;
    const std::size_t length = read_word(word);
    payload_begin(largest_payload, "a meta event above 0x0FFFFFFF bytes");
    if (word_is(word, length, end_of_track_word)) {
        write_meta_payload(time, 0x2F);
        return;
    }
    if (const std::uint8_t type = text_type_of(word, length); type != 0) {
        scan_expect(" ", "the space before the text");
        read_quoted_payload();
        write_meta_payload(time, type);
        return;
    }
    const std::size_t prefix = std::strlen(meta_type_prefix);
    const int high = length == prefix + 2 && std::memcmp(word, meta_type_prefix, prefix) == 0 ? hex_digit(word[prefix]) : -1;
    const int low = high >= 0 ? hex_digit(word[prefix + 1]) : -1;
    if (low < 0) scan_fail("unknown meta event '%s %s'", meta_keyword, scan_quote(word, length));
    const auto type = static_cast<std::uint8_t>(high * 16 + low);
    scan_ensure(2);
    if (scan_line_end - scan_next >= 2 && scan_next[0] == ' ' && scan_next[1] == '"') {
        ++scan_next;
        read_quoted_payload();
    } else {
        read_hex_payload();
    }
    write_meta_payload(time, type);
}

// ---- Keywords ----

// What follows each keyword of an event line: the fields of a channel or fixed meta line of
// the vocabulary, or a payload.
enum class LineForm : std::uint8_t { channel, fixed_meta, sysex, packet, sequencer_specific, meta };

struct Keyword {
    const char* word;         // null: an empty slot
    std::size_t length;
    LineForm form;
    const LineKind* kind;     // the channel and fixed meta lines
};

// An open-addressed table of every keyword in both wordings, made from the vocabulary on
// first use, so that a line finds its keyword with a hash and one comparison or two.
constexpr std::size_t keyword_slots = 64;
static std::array<Keyword, keyword_slots> keyword_table{};

static std::size_t keyword_hash(const char* word, std::size_t length) {
    return (length * 31 + static_cast<unsigned char>(word[0]) * 7 + static_cast<unsigned char>(word[length - 1])) %
           keyword_slots;
}

static void add_keyword(const char* word, LineForm form, const LineKind* kind) {
    const std::size_t length = std::strlen(word);
    std::size_t slot = keyword_hash(word, length);
    for (; keyword_table[slot].word != nullptr; slot = (slot + 1) % keyword_slots)
        if (keyword_table[slot].length == length && std::memcmp(keyword_table[slot].word, word, length) == 0) return;
    keyword_table[slot] = {word, length, form, kind};
}

static void make_tables() {
    make_quick_leads();
    for (const LineKind& kind : channel_line_kinds)
        for (const char* word : kind.keyword) add_keyword(word, LineForm::channel, &kind);
    for (const LineKind* kind : meta_line_kinds) add_keyword(kind->keyword[short_wording], LineForm::fixed_meta, kind);
    add_keyword(sysex_keyword, LineForm::sysex, nullptr);
    add_keyword(packet_keyword, LineForm::packet, nullptr);
    add_keyword(sequencer_keyword, LineForm::sequencer_specific, nullptr);
    add_keyword(meta_keyword, LineForm::meta, nullptr);
}

static bool same_text(const char* a, const char* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

static const Keyword* find_keyword(const char* word, std::size_t length) {
    if (length == 0) return nullptr;
    for (std::size_t slot = keyword_hash(word, length); keyword_table[slot].word != nullptr; slot = (slot + 1) % keyword_slots)
        if (keyword_table[slot].length == length && same_text(keyword_table[slot].word, word, length)) return &keyword_table[slot];
    return nullptr;
}

// ---- Lines ----

// The line, after a time, ends with the word: "0 1 MTrk", "0:0:0 0.000000 2 TrkEnd".
static bool timed_line_of(const char* word) {
    const std::size_t length = std::strlen(word);
    const auto size = static_cast<std::size_t>(scan_line_end - scan_next);
    // The word is after a number (the track, which a time would be in a track-by-track
    // listing), not after a keyword such as Meta.
    const char* before = scan_line_end - length - 1;
    return !scan_line_goes_on && size > length + 1 && scan_line_end[-1] == word[length - 1] && *before == ' ' &&
           static_cast<unsigned char>(before[-1] - '0') <= 9 && (*scan_next == '-' || (*scan_next >= '0' && *scan_next <= '9')) &&
           std::memcmp(scan_line_end - length, word, length) == 0;
}

// Such a line in a track-by-track listing.
[[noreturn]] static void fail_timed_boundary() {
    scan_fail("%s with a time before it: a line of a listing of all tracks in one time order (midilist -a) in a "
              "track-by-track listing", timed_line_of(track_start_line) ? track_start_line : track_end_line);
}

// The time of an event line: the common one, a tick count, the quick way (quick_lines.h); any
// other by times_read_prefix.
[[gnu::always_inline]] static inline std::int32_t read_time(bool timed) {
    std::int32_t ticks = 0;
    if (const std::size_t digits = common_tick(ticks); digits != 0) {
        if (!quick_ticks) return times_read_prefix(previous);
        scan_next += digits + 1;  // and the space
        return ticks;
    }
    // A line of several numbers may be a boundary of a listing of all tracks ("0 2 MTrk"), whose
    // track would read as a time; it is named as such in a track-by-track listing.
    if (!timed && (scan_line_end[-1] == 'k' || scan_line_end[-1] == 'd') &&  // a quick test first: MTrk, TrkEnd
        (timed_line_of(track_start_line) || timed_line_of(track_end_line)))
        fail_timed_boundary();
    return times_read_prefix(previous);
}

static bool is_boundary(const char* word, std::size_t length) {
    return word_is(word, length, track_start_line) || word_is(word, length, track_end_line);
}

// The MTrk or TrkEnd line of a track of a listing of all tracks, whose time has been read: at
// the start of the track, and at its last event.
static void check_timed_boundary(std::int32_t time, const char* boundary) {
    times_check_boundary(time, boundary, previous);
    scan_expect_line_end();
}

// An event line; false instead for a TrkEnd line with a time, which ends a track where the
// boundaries are timed (`timed`) and is refused in any other listing.
[[gnu::always_inline]] static inline bool read_event_line(bool timed) {
    event_line = scan_line;
    const std::int32_t time = read_time(timed);
    const char* word = nullptr;
    const std::size_t length = read_word(word);
    const Keyword* keyword = find_keyword(word, length);
    if (keyword == nullptr) {
        if (length == 0) scan_fail("missing the keyword after the time");
        if (timed && word_is(word, length, track_end_line)) {
            check_timed_boundary(time, track_end_line);
            return false;
        }
        if (is_boundary(word, length))
            scan_fail("%s with a time before it: a line of a listing of all tracks in one time order (midilist -a) in a "
                      "track-by-track listing", scan_quote(word, length));
        scan_fail("unknown keyword '%s'", scan_quote(word, length));
    }
    switch (keyword->form) {
        case LineForm::channel: read_channel_line(time, *keyword->kind); break;
        case LineForm::fixed_meta: read_fixed_meta_line(time, *keyword->kind); break;
        case LineForm::sysex: read_sysex_line(time); break;
        case LineForm::packet: read_packet_line(time); break;
        case LineForm::sequencer_specific: read_sequencer_specific_line(time); break;
        case LineForm::meta: read_meta_line(time); break;
    }
    if (scan_next != scan_line_end || scan_line_goes_on) scan_expect_line_end();
    return true;
}

// "MFile format tracks division", or with an SMPTE division "MFile format tracks -fps ticks":
// the upper byte of the word as a negative number, then the lower byte. The header chunk goes
// out at once.
static void read_header_line() {
    scan_expect(" ", "the space after MFile");
    const std::int16_t format = wrap16(scan_ranged("format ", -32768, 32767));
    scan_expect(" ", "the track count of the MFile line");
    const std::int16_t ntracks = wrap16(scan_ranged("track count ", -32768, 32767));
    scan_expect(" ", "the division of the MFile line");
    std::int64_t third = 0;
    if (!scan_number(third)) scan_fail("missing the division of the MFile line");
    std::int16_t division = 0;
    // A fourth number makes the third the frames per second of an SMPTE division, which
    // midilist prints negative; a space with no number after it is text the line does not have.
    const char* after_third = scan_next;
    if (scan_accept(" ") && scan_next != scan_line_end && (*scan_next == '-' || (*scan_next >= '0' && *scan_next <= '9'))) {
        if (third < -128 || third > -1) scan_fail_range("SMPTE frames per second ", -128, -1, nullptr);
        const std::int64_t ticks_per_frame = scan_ranged("SMPTE ticks per frame ", 0, 255);
        division = wrap16(third * 256 + ticks_per_frame);  // -32768..-1: bit 15 set
    } else {
        // One number is ticks per quarter note. A negative one would be the word of an SMPTE
        // division with a frame rate that no one wrote: midilist prints such a division as two.
        scan_next = after_third;
        if (third < 0 || third > 32767)
            scan_fail_range("division ", 0, 32767,
                            third < 0 ? "an SMPTE division is two numbers, the frames per second and the ticks per frame, such as -25 40"
                                      : nullptr);
        division = wrap16(third);
    }
    scan_expect_line_end();
    has_header = 1;
    times_header(format, division);
    output_check(mf_writer_header(output_writer(), format, ntracks, division));
}

bool line_is(const char* text) {
    const std::size_t length = std::strlen(text);
    return static_cast<std::size_t>(scan_line_end - scan_next) == length && !scan_line_goes_on &&
           std::memcmp(scan_next, text, length) == 0;
}

// A line that holds nothing for the file: blank (spaces and tabs at most), or a comment, which
// begins with #.
bool holds_nothing() {
    if (scan_next == scan_line_end) return !scan_line_goes_on || scan_blank_line();
    const char c = *scan_next;
    return c == '#' || ((c == ' ' || c == '\t') && scan_blank_line());
}

// The next line that holds something; false at the end of the listing.
static bool next_line() {
    while (scan_next_line())
        if (!holds_nothing()) return true;
    return false;
}

// A track chunk: the event lines up to TrkEnd, each written as it is read. In the tracks of a
// listing of all tracks (`timed`), MTrk and TrkEnd carry times, which must be the track's.
// With -x, a track-by-track listing that ends inside a track (as that of a damaged file does,
// at the fault) has that track closed, its end at its last event; true then. (A listing of
// all tracks gets the TrkEnd lines of the tracks that it leaves open before this reads them.)
static bool write_track(bool timed) {
    output_check(mf_writer_track_start(output_writer()));
    previous = {0, 0};
    times_track_start();
    if (timed) {
        event_line = scan_line;
        const std::int32_t time = read_time(timed);
        scan_expect(track_start_line, "MTrk after the time");
        check_timed_boundary(time, track_start_line);
    }
    bool left_open = false;
    for (;;) {
        if (!next_line()) {
            if (data_bytes_raw && !timed) {
                left_open = true;
                break;
            }
            ++scan_line;  // the line where TrkEnd was due
            scan_fail("the listing ends inside a track: TrkEnd missing");
        }
        // The lines of words begin with a capital letter, which no time does.
        if (*scan_next >= 'A' && *scan_next <= 'Z') {
            if (line_is(track_end_line)) break;
            if (scan_accept(header_keyword)) scan_fail("a second MFile line");
            if (line_is(track_start_line)) scan_fail("MTrk inside a track: the TrkEnd before it is missing");
        }
        if (!read_event_line(timed)) break;
    }
    output_check(mf_writer_track_end(output_writer()));  // an End of Track at delta 0 where it has none
    return left_open;
}

void read_timed_tracks() {
    while (next_line()) write_track(true);
}


void read_listing() {
    make_tables();
    has_header = 0;
    times_reset();
    bool tracks_begun = false;
    while (next_line()) {
        if (scan_accept(header_keyword)) {
            if (has_header != 0) scan_fail("a second MFile line");
            read_header_line();
        } else if (has_header == 0) {
            scan_fail("the listing does not begin with an MFile line");
        } else if (line_is(track_start_line)) {
            tracks_begun = true;
            if (write_track(false)) return;  // the listing ended inside it
        } else if (line_is(track_end_line)) {
            scan_fail("TrkEnd outside a track");
        } else if (timed_line_of(track_start_line) || timed_line_of(track_end_line)) {
            // The line after the header tells the kind of the listing.
            if (!tracks_begun) {
                read_all_tracks();
                return;
            }
            fail_timed_boundary();
        } else {
            scan_fail("a line outside a track (MTrk missing)");
        }
    }
}
