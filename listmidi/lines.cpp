// lines.cpp: every line of a listing read back: the header line, the track boundaries, and
// the event lines (channel messages in both wordings, meta events, sysex messages and F7
// packets), each into the event that the writer will write for it.
#include "listmidi.h"
#include "wrap.h"

#include <cstdint>
#include <cstring>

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
    events.push_back({0, EventKind::sysex, 0, {0, 0}, 0, 0, payload_bytes.size(), 1});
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
    add_event({delta, EventKind::meta, type, {0, 0}, 0, 0, offset, payload_bytes.size() - offset});
}

// ---- Channel messages ----

struct ChannelMessage {
    std::uint8_t type;            // the status's upper nibble
    std::uint8_t fields;          // data bytes; also the fields after ch=, but for the pitch wheel
    bool key_first;               // the first field is a key: a number or a note name
    bool bend;                    // the one field is a pitch-wheel value, which fills both data bytes
    const char* names[2][2];      // each field's name in the short and in the verbose wording
};

// In the order of midilist's channel formats: note on, note off, key pressure, controller,
// pitch bend, program, channel pressure.
static const ChannelMessage channel_messages[7] = {
    {0x90, 2, true, false, {{" n=", " note="}, {" v=", " vol="}}},
    {0x80, 2, true, false, {{" n=", " note="}, {" v=", " vol="}}},
    {0xA0, 2, true, false, {{" n=", " note="}, {" v=", " val="}}},
    {0xB0, 2, false, false, {{" c=", " con="}, {" v=", " val="}}},
    {0xE0, 2, false, true, {{" v=", " val="}, {nullptr, nullptr}}},
    {0xC0, 1, false, false, {{" p=", " prog="}, {nullptr, nullptr}}},
    {0xD0, 1, false, false, {{" v=", " val="}, {nullptr, nullptr}}},
};

// Pitch classes by letter, a..g; a sharp adds one (there are no flats, and no e# or b#).
static const int letter_classes[7] = {9, 11, 0, 2, 4, 5, 7};

// A key as midilist prints it: a number, or a note name with its octave (key / 12, with no
// offset), up to key 255 (d#21), which a damaged file can hold.
static std::uint8_t read_key(const char* name) {
    if (scan_next != scan_line_end && *scan_next >= 'a' && *scan_next <= 'g') {
        const char letter = *scan_next++;
        int pitch_class = letter_classes[letter - 'a'];
        if (scan_accept("#")) {
            if (letter == 'e' || letter == 'b') scan_fail("no note %c# (the names are c c# d d# e f f# g g# a a# b)", letter);
            ++pitch_class;
        }
        std::int64_t octave = 0;
        if (!scan_number(octave)) scan_fail("missing the octave of note %c", letter);
        const std::int64_t key = octave * 12 + pitch_class;
        if (key < 0 || key > 255)
            scan_fail("note %c%s%lld out of range c0..d#21 (keys 0..255)", letter, pitch_class != letter_classes[letter - 'a'] ? "#" : "",
                      static_cast<long long>(octave));
        return static_cast<std::uint8_t>(key);
    }
    return static_cast<std::uint8_t>(scan_ranged(name, 0, 255));
}

static const char* accept_field(const char* const names[2]) {
    if (scan_accept(names[0])) return names[0] + 1;  // the name without its space
    if (scan_accept(names[1])) return names[1] + 1;
    scan_fail("missing%s (or%s)", names[0], names[1]);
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

static void read_channel_line(std::uint32_t delta, std::int32_t, int slot) {
    const ChannelMessage& m = channel_messages[slot];
    scan_expect(" ch=", "ch=");
    const auto channel = static_cast<std::uint8_t>(scan_ranged("ch=", 1, 16) - 1);  // printed as 1..16
    Event event{delta, EventKind::channel, static_cast<std::uint8_t>(m.type | channel), {0, 0}, m.fields, 0, 0, 0};
    if (m.bend) {
        const char* name = accept_field(m.names[0]);
        bend_bytes(scan_ranged(name, -32768, 32767), event.data);
    } else {
        for (int i = 0; i < m.fields; ++i) {
            const char* name = accept_field(m.names[i]);
            event.data[i] = i == 0 && m.key_first ? read_key(name) : static_cast<std::uint8_t>(scan_ranged(name, 0, 255));
        }
    }
    add_event(event);
}

// ---- Sysex messages and F7 packets ----

static void read_sysex_line(std::uint32_t delta, std::int32_t, int) {
    const std::size_t offset = payload_bytes.size();
    const std::size_t length = read_hex_payload();
    if (length == 0 || payload_bytes[offset] != 0xF0) scan_fail("a SysEx line begins with the byte f0");
    if (length - 1 > 0x0FFFFFFF) scan_fail("a sysex message above 0x0FFFFFFF bytes");
    add_event({delta, EventKind::sysex, 0, {0, 0}, 0, 0, offset, length});
    sysex_waits = payload_bytes.back() != 0xF7;
}

static void read_packet_line(std::uint32_t delta, std::int32_t, int) {
    const std::size_t offset = payload_bytes.size();
    payload_bytes.push_back(0xF7);  // the packet's status, which the line leaves out
    const std::size_t length = read_hex_payload() + 1;
    if (length - 1 > 0x0FFFFFFF) scan_fail("an F7 packet above 0x0FFFFFFF bytes");
    add_event({delta, EventKind::sysex, 0, {0, 0}, 0, 0, offset, length});
}

// ---- Meta events ----

// Time signatures count for the measure times of the lines after them, whichever line wrote
// them: a meta of type 0x58 with at least four bytes is one for every reader.
static void add_meta_payload(std::uint32_t delta, std::int32_t time, std::uint8_t type, std::size_t offset) {
    if (payload_bytes.size() - offset > 0x0FFFFFFF) scan_fail("a meta event above 0x0FFFFFFF bytes");
    add_meta(delta, type, offset);
    if (type == 0x58 && payload_bytes.size() - offset >= 4)
        times_signature(time, signed_byte(payload_bytes[offset]), signed_byte(payload_bytes[offset + 1]));
}

static void read_sequencer_specific_line(std::uint32_t delta, std::int32_t time, int) {
    const std::size_t offset = payload_bytes.size();
    read_hex_payload();
    add_meta_payload(delta, time, 0x7F, offset);
}

static void push_signed_byte(const char* name) {
    payload_bytes.push_back(static_cast<std::uint8_t>(scan_ranged(name, -128, 127)));  // the byte's two's complement
}

static void read_sequence_number_line(std::uint32_t delta, std::int32_t, int) {
    scan_expect(" ", "the space after SeqNr");
    const auto number = static_cast<std::uint16_t>(scan_ranged("SeqNr ", -32768, 32767));
    const std::size_t offset = payload_bytes.size();
    payload_bytes.push_back(static_cast<std::uint8_t>(number >> 8));  // high byte first
    payload_bytes.push_back(static_cast<std::uint8_t>(number & 0xFF));
    add_meta(delta, 0x00, offset);
}

static void read_tempo_line(std::uint32_t delta, std::int32_t, int) {
    scan_expect(" ", "the space after Tempo");
    const auto tempo = static_cast<std::uint32_t>(scan_ranged("Tempo ", 0, 0xFFFFFF));  // three bytes
    add_event({delta, EventKind::tempo, 0, {0, 0}, 0, tempo, 0, 0});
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

static void read_time_signature_line(std::uint32_t delta, std::int32_t time, int) {
    const std::size_t offset = payload_bytes.size();
    scan_expect(" ", "the space after TimeSig");
    push_signed_byte("TimeSig numerator ");
    scan_expect("/", "the '/' of the time signature");
    payload_bytes.push_back(exponent_of(scan_ranged("TimeSig denominator ", -32768, 32767)));
    scan_expect(" ", "the clocks per click of the time signature");
    push_signed_byte("TimeSig clocks per click ");
    scan_expect(" ", "the 32nd notes per quarter of the time signature");
    push_signed_byte("TimeSig 32nd notes per quarter ");
    add_meta_payload(delta, time, 0x58, offset);
}

static void read_key_signature_line(std::uint32_t delta, std::int32_t, int) {
    const std::size_t offset = payload_bytes.size();
    scan_expect(" ", "the space after KeySig");
    push_signed_byte("KeySig ");
    if (scan_accept(" major"))
        payload_bytes.push_back(0);
    else if (scan_accept(" minor"))
        payload_bytes.push_back(1);  // midilist prints minor for any nonzero byte
    else
        scan_fail("missing major or minor after the key signature's sharps");
    add_meta(delta, 0x59, offset);
}

static void read_smpte_line(std::uint32_t delta, std::int32_t, int) {
    static const char* const names[5][2] = {{"SMPTE hours ", "the SMPTE hours"},
                                            {"SMPTE minutes ", "the SMPTE minutes"},
                                            {"SMPTE seconds ", "the SMPTE seconds"},
                                            {"SMPTE frames ", "the SMPTE frames"},
                                            {"SMPTE fractional frames ", "the SMPTE fractional frames"}};
    const std::size_t offset = payload_bytes.size();
    for (const auto& name : names) {
        scan_expect(" ", name[1]);
        push_signed_byte(name[0]);
    }
    add_meta(delta, 0x54, offset);
}

// Labels of the text meta types 1 to 8; SeqName is type 3 in the first track.
struct TextLabel {
    const char* label;
    std::uint8_t type;
};
static const TextLabel text_labels[] = {
    {"Text", 1},  {"Copyright", 2}, {"TrkName", 3}, {"SeqName", 3}, {"InstrName", 4},
    {"Lyric", 5}, {"Marker", 6},    {"Cue", 7},     {"Unrec", 8},
};

// The word from here to a space, a backslash or the end of the line, read past.
static std::size_t read_word(const char*& word) {
    word = scan_next;
    while (scan_next != scan_line_end && *scan_next != ' ' && *scan_next != '\\') ++scan_next;
    return static_cast<std::size_t>(scan_next - word);
}

static bool word_is(const char* word, std::size_t length, const char* text) {
    return std::strlen(text) == length && std::memcmp(word, text, length) == 0;
}

// "Meta TrkEnd", a text label and its quoted text, or "Meta 0x" and the type in two hex
// digits, followed by a quoted text (the types 9 to 15) or by hex bytes (every other type).
static void read_meta_line(std::uint32_t delta, std::int32_t time, int) {
    scan_expect(" ", "the space after Meta");
    const char* word = nullptr;
    const std::size_t length = read_word(word);
    const std::size_t offset = payload_bytes.size();
    if (word_is(word, length, "TrkEnd")) {
        add_meta(delta, 0x2F, offset);
        return;
    }
    for (const TextLabel& label : text_labels) {
        if (!word_is(word, length, label.label)) continue;
        scan_expect(" ", "the space before the text");
        read_quoted_payload();
        add_meta_payload(delta, time, label.type, offset);
        return;
    }
    const int high = length == 4 && word[0] == '0' && word[1] == 'x' ? hex_digit(word[2]) : -1;
    const int low = high >= 0 ? hex_digit(word[3]) : -1;
    if (low < 0) scan_fail("unknown meta event 'Meta %.*s'", static_cast<int>(length < 20 ? length : 20), word);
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

struct LineKind {
    const char* keyword;
    void (*read)(std::uint32_t delta, std::int32_t time, int slot);
    int slot;  // the channel message, for the channel lines
};

// Both wordings of the channel messages, then every other event line.
static const LineKind line_kinds[] = {
    {"On", read_channel_line, 0},      {"Off", read_channel_line, 1},
    {"PoPr", read_channel_line, 2},    {"PolyPr", read_channel_line, 2},
    {"Par", read_channel_line, 3},     {"Param", read_channel_line, 3},
    {"Pb", read_channel_line, 4},      {"PrCh", read_channel_line, 5},
    {"ProgCh", read_channel_line, 5},  {"ChPr", read_channel_line, 6},
    {"ChanPr", read_channel_line, 6},  {"SysEx", read_sysex_line, 0},
    {"Arb", read_packet_line, 0},      {"SeqSpec", read_sequencer_specific_line, 0},
    {"SeqNr", read_sequence_number_line, 0}, {"SMPTE", read_smpte_line, 0},
    {"Tempo", read_tempo_line, 0},     {"TimeSig", read_time_signature_line, 0},
    {"KeySig", read_key_signature_line, 0},  {"Meta", read_meta_line, 0},
};

static void read_event_line() {
    const std::int32_t time = times_read_prefix();
    const std::uint32_t delta = delta_to(time);
    const char* word = nullptr;
    const std::size_t length = read_word(word);
    for (const LineKind& kind : line_kinds) {
        if (!word_is(word, length, kind.keyword)) continue;
        kind.read(delta, time, kind.slot);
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
    if (scan_accept("MFile")) {
        if (has_header != 0) scan_fail("a second MFile line");
        read_header_line();
        scan_expect_line_end();
    } else if (has_header == 0) {
        scan_fail("the listing does not begin with an MFile line");
    } else if (line_is("MTrk")) {
        if (in_track) scan_fail("MTrk inside a track: the TrkEnd before it is missing");
        in_track = true;
        previous_time = 0;
        track_starts.push_back(events.size());
    } else if (line_is("TrkEnd")) {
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
