// lines.cpp: every line of a listing read back: the header line, the track boundaries, and
// the event lines (channel messages in both wordings, meta events, sysex messages and F7
// packets), each into the event that the writer will write for it.
#include "listmidi.h"
#include "vocabulary.h"
#include "wrap.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

// ---- What the listing holds ----
std::vector<Event> events;                // every track's events, one track after another
std::vector<std::size_t> track_starts;    // index in events of each track's first event
std::vector<std::uint8_t> payload_bytes;  // every meta and sysex payload, back to back
std::int16_t has_header = 0;              // nonzero once the MFile line has been read
std::int16_t header_format = 0;
std::int16_t header_ntracks = 0;          // as the header says; the chunks are the MTrk lines
std::int16_t header_division = 0;         // the 16-bit word, an SMPTE division negative

// ---- Reading state ----
static bool in_track = false;             // between an MTrk line and its TrkEnd
static std::int32_t previous_time = 0;    // time of the track's previous event; 0 at its start
static bool sysex_waits = false;          // the track's last event is a sysex without a final F7

// A time may not go back within its track, and the step from the previous event must fit the
// four bytes of a variable-length quantity.
static std::uint32_t delta_to(std::int32_t time) {
    const std::int64_t step = std::int64_t{time} - previous_time;
    if (step < 0)
        scan_fail("time %ld goes back before %ld, the time of the event before it", static_cast<long>(time),
                  static_cast<long>(previous_time));
    if (step > 0x0FFFFFFF) scan_fail("time step of %lld ticks is above 0x0FFFFFFF", static_cast<long long>(step));
    previous_time = time;
    return static_cast<std::uint32_t>(step);
}

// An empty F7 packet at the time of the sysex before it: see add_event.
static void close_waiting_sysex() {
    sysex_waits = false;
    events.push_back({0, EventKind::sysex, 0, {0, 0}, 0, payload_bytes.size(), 1});
    payload_bytes.push_back(0xF7);
}

static bool is_packet(const Event& event) {
    return event.kind == EventKind::sysex && payload_bytes[event.offset] == 0xF7;
}

// A SysEx line whose bytes do not end with F7 comes from one of two listings. Joined (the
// default of midilist), it is a message whose last F7 packet was empty: the file then needs
// that empty packet after the message, or a joining reader would wait for more. Not joined
// (-m), it is the first part of a message, and F7 packets ("Arb" lines) follow it. So the
// message is written as it stands when the next event of its track is an F7 packet, and is
// followed by an empty F7 packet at its own time otherwise.
static void add_event(const Event& event) {
    if (sysex_waits && !is_packet(event)) close_waiting_sysex();
    sysex_waits = false;
    events.push_back(event);
}

static void add_meta(std::uint32_t delta, std::uint8_t type, std::size_t offset) {
    add_event({delta, EventKind::meta, type, {0, 0}, 0, offset, payload_bytes.size() - offset});
}

// ---- Fields ----

// A key as midilist prints it: a number, or a note name with its octave (key / 12, with no
// offset), up to key 255, which a damaged file can hold.
static std::uint8_t read_key(const char* name) {
    std::size_t pitch_class = std::size(note_name_table);
    std::size_t name_length = 0;
    for (std::size_t i = 0; i < std::size(note_name_table); ++i) {  // the longest name that matches: c# before c
        const std::size_t length = std::strlen(note_name_table[i]);
        if (length > name_length && static_cast<std::size_t>(scan_line_end - scan_next) >= length &&
            std::memcmp(scan_next, note_name_table[i], length) == 0) {
            pitch_class = i;
            name_length = length;
        }
    }
    if (pitch_class == std::size(note_name_table)) return static_cast<std::uint8_t>(scan_ranged(name, 0, 255));
    const char* const note = scan_next;
    scan_next += name_length;
    if (scan_next != scan_line_end && *scan_next == '#') {  // a sharp that the table does not have: e#, b#
        std::string names;
        for (const char* n : note_name_table) names += std::string(" ") + n;
        scan_fail("no note %.*s# (the names are%s)", static_cast<int>(name_length), note, names.c_str());
    }
    std::int64_t octave = 0;
    if (!scan_number(octave)) scan_fail("missing the octave of note %c", note[0]);  // named by its letter
    const std::int64_t key = octave * 12 + static_cast<std::int64_t>(pitch_class);
    if (key < 0 || key > 255)
        scan_fail("note %.*s%lld out of range %s0..%s%d (keys 0..255)", static_cast<int>(name_length), note,
                  static_cast<long long>(octave), note_name_table[0], note_name_table[255 % 12], 255 / 12);
    return static_cast<std::uint8_t>(key);
}

// The printed value is msb x 128 + lsb in 16 bits, each byte as read (0..255). The bytes are
// the usual 7-bit pair for 0..16383 and as far as they go; above, the msb stays 255.
static void bend_bytes(std::int64_t value, std::uint8_t data[2]) {
    const std::uint32_t u = static_cast<std::uint16_t>(value);  // the 16 bits that were printed
    if (u > 255 * 128 + 255) scan_fail("v=%lld is no pitch-wheel value (-32768..-32641 or 0..32767)", static_cast<long long>(value));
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
    scan_fail("TimeSig denominator %lld is not a power of two (1, 2, 4 .. 16384, or -32768 or 0)", static_cast<long long>(d));
}

// The lead of a field, in either wording; returns the value's name for the reports.
static const char* read_lead(const ListingField& field) {
    for (const char* lead : field.lead)
        if (scan_accept(lead)) return field.label != nullptr ? field.label : lead + 1;  // the lead without its space
    if (field.missing != nullptr) scan_fail("missing %s", field.missing);
    scan_fail("missing%s (or%s)", field.lead[0], field.lead[1]);
}

// The bytes of a field's value, appended to out: a data byte for a key or a number of a byte's
// range, a byte's two's complement for a signed byte, two and three bytes big-endian for the
// wider numbers, both data bytes for a pitch-wheel value.
static void read_field(const ListingField& field, std::vector<std::uint8_t>& out) {
    const char* label = read_lead(field);
    switch (field.kind) {
        case FieldKind::key: out.push_back(read_key(label)); return;
        case FieldKind::bend: {
            std::uint8_t data[2];
            bend_bytes(scan_ranged(label, field.min, field.max), data);
            out.insert(out.end(), data, data + 2);
            return;
        }
        case FieldKind::mode:
            for (std::uint8_t byte = 0; byte < 2; ++byte)
                if (scan_accept(mode_words[byte])) {
                    out.push_back(byte);  // midilist prints the second word for any nonzero byte
                    return;
                }
            scan_fail("missing %s", field.missing);
        case FieldKind::denominator: out.push_back(exponent_of(scan_ranged(label, field.min, field.max))); return;
        case FieldKind::number: break;
    }
    const std::int64_t value = scan_ranged(label, field.min, field.max);
    const std::int64_t span = std::int64_t{field.max} - field.min;
    for (int shift = span > 0xFFFF ? 16 : span > 0xFF ? 8 : 0; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));  // two's complement of a negative value
}

// ---- Channel messages ----

// The channel (1..16 in the line) and the data bytes.
static void read_channel_line(std::uint32_t delta, std::int32_t, const LineKind& kind) {
    static std::vector<std::uint8_t> values;  // kept, so that no line allocates
    values.clear();
    for (std::uint8_t i = 0; i < kind.field_count; ++i) read_field(kind.fields[i], values);
    const auto channel = static_cast<std::uint8_t>(values[0] - 1);
    Event event{delta, EventKind::channel, static_cast<std::uint8_t>(kind.code | channel), {values[1], 0},
                static_cast<std::uint8_t>(values.size() - 1), 0, 0};
    if (values.size() > 2) event.data[1] = values[2];
    add_event(event);
}

// ---- Sysex messages and F7 packets ----

static void read_sysex_line(std::uint32_t delta, std::int32_t) {
    const std::size_t offset = payload_bytes.size();
    const std::size_t length = read_hex_payload();
    if (length == 0 || payload_bytes[offset] != 0xF0) scan_fail("a SysEx line begins with the byte f0");
    if (length - 1 > 0x0FFFFFFF) scan_fail("a sysex message above 0x0FFFFFFF bytes");
    add_event({delta, EventKind::sysex, 0, {0, 0}, 0, offset, length});
    sysex_waits = payload_bytes.back() != 0xF7;
}

static void read_packet_line(std::uint32_t delta, std::int32_t) {
    const std::size_t offset = payload_bytes.size();
    payload_bytes.push_back(0xF7);  // the packet's status, which the line leaves out
    const std::size_t length = read_hex_payload() + 1;
    if (length - 1 > 0x0FFFFFFF) scan_fail("an F7 packet above 0x0FFFFFFF bytes");
    add_event({delta, EventKind::sysex, 0, {0, 0}, 0, offset, length});
}

// ---- Meta events ----

// Time signatures count for the measure times of the lines after them, whichever line wrote
// them: a meta of type 0x58 with at least four bytes is one for every reader.
static void add_meta_payload(std::uint32_t delta, std::int32_t time, std::uint8_t type, std::size_t offset) {
    if (payload_bytes.size() - offset > 0x0FFFFFFF) scan_fail("a meta event above 0x0FFFFFFF bytes");
    add_meta(delta, type, offset);
    if (type == time_signature_line.code && payload_bytes.size() - offset >= 4)
        times_signature(time, signed_byte(payload_bytes[offset]), signed_byte(payload_bytes[offset + 1]));
}

static void read_sequencer_specific_line(std::uint32_t delta, std::int32_t time) {
    const std::size_t offset = payload_bytes.size();
    read_hex_payload();
    add_meta_payload(delta, time, 0x7F, offset);
}

// A meta line of fixed fields: their bytes are the payload.
static void read_fixed_meta_line(std::uint32_t delta, std::int32_t time, const LineKind& kind) {
    const std::size_t offset = payload_bytes.size();
    for (std::uint8_t i = 0; i < kind.field_count; ++i) read_field(kind.fields[i], payload_bytes);
    add_meta_payload(delta, time, kind.code, offset);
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
// digits, followed by a quoted text (the types 9 to 15) or by hex bytes (every other type).
static void read_meta_line(std::uint32_t delta, std::int32_t time) {
    scan_expect(" ", "the space after Meta");
    const char* word = nullptr;
    const std::size_t length = read_word(word);
    const std::size_t offset = payload_bytes.size();
    if (word_is(word, length, end_of_track_word)) {
        add_meta(delta, 0x2F, offset);
        return;
    }
    if (const std::uint8_t type = text_type_of(word, length); type != 0) {
        scan_expect(" ", "the space before the text");
        read_quoted_payload();
        add_meta_payload(delta, time, type, offset);
        return;
    }
    const std::size_t prefix = std::strlen(meta_type_prefix);
    const int high = length == prefix + 2 && std::memcmp(word, meta_type_prefix, prefix) == 0 ? hex_digit(word[prefix]) : -1;
    const int low = high >= 0 ? hex_digit(word[prefix + 1]) : -1;
    if (low < 0) scan_fail("unknown meta event '%s %.*s'", meta_keyword, static_cast<int>(length < 20 ? length : 20), word);
    const auto type = static_cast<std::uint8_t>(high * 16 + low);
    if (scan_line_end - scan_next >= 2 && scan_next[0] == ' ' && scan_next[1] == '"') {
        ++scan_next;
        read_quoted_payload();
    } else {
        read_hex_payload();
    }
    add_meta_payload(delta, time, type, offset);
}

// ---- Lines ----

// The event lines of payloads, by keyword; the lines of fixed fields come from the vocabulary.
struct PayloadLine {
    const char* const* keyword;
    void (*read)(std::uint32_t delta, std::int32_t time);
};
static const PayloadLine payload_lines[] = {
    {&sysex_keyword, read_sysex_line},
    {&packet_keyword, read_packet_line},
    {&sequencer_keyword, read_sequencer_specific_line},
    {&meta_keyword, read_meta_line},
};

// Reads the rest of the line of the keyword; false for a word that is no keyword.
static bool read_line_of(const char* word, std::size_t length, std::uint32_t delta, std::int32_t time) {
    for (const LineKind& kind : channel_line_kinds)
        if (word_is(word, length, kind.keyword[short_wording]) || word_is(word, length, kind.keyword[verbose_wording])) {
            read_channel_line(delta, time, kind);
            return true;
        }
    for (const LineKind* kind : meta_line_kinds)
        if (word_is(word, length, kind->keyword[short_wording])) {
            read_fixed_meta_line(delta, time, *kind);
            return true;
        }
    for (const PayloadLine& line : payload_lines)
        if (word_is(word, length, *line.keyword)) {
            line.read(delta, time);
            return true;
        }
    return false;
}

static void read_event_line() {
    const std::int32_t time = times_read_prefix();
    const std::uint32_t delta = delta_to(time);
    const char* word = nullptr;
    const std::size_t length = read_word(word);
    if (read_line_of(word, length, delta, time)) {
        scan_expect_line_end();
        return;
    }
    if (length == 0) scan_fail("missing the keyword after the time");
    scan_fail("unknown keyword '%.*s'", static_cast<int>(length < 20 ? length : 20), word);
}

// "MFile format tracks division", or with an SMPTE division "MFile format tracks -fps ticks":
// the upper byte of the word as a negative number, then the lower byte.
static void read_header_line() {
    scan_expect(" ", "the space after MFile");
    header_format = wrap16(scan_ranged("format ", -32768, 32767));
    scan_expect(" ", "the track count of the MFile line");
    header_ntracks = wrap16(scan_ranged("track count ", -32768, 32767));
    scan_expect(" ", "the division of the MFile line");
    std::int64_t third = 0;
    if (!scan_number(third)) scan_fail("missing the division of the MFile line");
    if (scan_accept(" ")) {
        if (third < -128 || third > -1) scan_fail("SMPTE frames per second %lld out of range -128..-1", static_cast<long long>(third));
        const std::int64_t ticks_per_frame = scan_ranged("SMPTE ticks per frame ", 0, 255);
        header_division = wrap16(third * 256 + ticks_per_frame);  // -32768..-1: bit 15 set
    } else {
        if (third < -32768 || third > 32767) scan_fail("division %lld out of range -32768..32767", static_cast<long long>(third));
        header_division = wrap16(third);
    }
    has_header = 1;
    times_set_division(header_division);
}

static bool line_is(const char* text) {
    const std::size_t length = std::strlen(text);
    return static_cast<std::size_t>(scan_line_end - scan_next) == length && std::memcmp(scan_next, text, length) == 0;
}

static void read_line() {
    if (scan_accept(header_keyword)) {
        if (has_header != 0) scan_fail("a second MFile line");
        read_header_line();
        scan_expect_line_end();
    } else if (has_header == 0) {
        scan_fail("the listing does not begin with an MFile line");
    } else if (line_is(track_start_line)) {
        if (in_track) scan_fail("MTrk inside a track: the TrkEnd before it is missing");
        in_track = true;
        previous_time = 0;
        track_starts.push_back(events.size());
    } else if (line_is(track_end_line)) {
        if (!in_track) scan_fail("TrkEnd outside a track");
        if (sysex_waits) close_waiting_sysex();
        in_track = false;
    } else if (!in_track) {
        scan_fail("a line outside a track (MTrk missing)");
    } else {
        read_event_line();
    }
}

void read_listing(const char* text, std::size_t size) {
    scan_open(text, size);
    times_reset();
    while (scan_next_line()) read_line();
    if (in_track) {
        ++scan_line;  // the line where TrkEnd was due
        scan_fail("the listing ends inside a track: TrkEnd missing");
    }
}
