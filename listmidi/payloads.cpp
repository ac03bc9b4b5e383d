// payloads.cpp: the payloads of meta events and sysex messages. Their two forms in the listing
// are read back into bytes: hex bytes, each after a space or after a break, and quoted text
// with its escapes, in which a break stands for nothing and a guard backslash after the break
// marks a space or a tab. The bytes are kept in memory up to a megabyte and in an anonymous
// temporary file beyond, so that a payload of any length costs the same memory.
#include "files.h"
#include "listmidi.h"
#include <midilist/midifile.h>
#include "vocabulary.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

// ---- The current payload ----
static std::uint8_t payload_memory[1 << 20];   // its bytes since the last spill
static std::uint32_t in_memory = 0;            // bytes in payload_memory
static std::uint32_t spilled = 0;              // bytes before them, in the spill file
static std::uint8_t payload_head[16];          // its first bytes, wherever the rest lies
static std::uint8_t last_byte = 0;             // its last byte
static std::uint32_t payload_limit = 0;        // the most bytes that its event may have
static const char* payload_too_long = "";      // the report of a payload beyond the limit
static int spill_fd = -1;                      // made when a payload first outgrows the memory

void payload_begin(std::uint32_t limit, const char* too_long) {
    if (spilled > 0 && ::ftruncate(spill_fd, 0) != 0) {}  // the disk of a long payload, given back; a failure costs only that
    in_memory = 0;
    spilled = 0;
    last_byte = 0;
    payload_limit = limit;
    payload_too_long = too_long;
}

// The bytes in memory go to the spill file, after those that went before them.
static void spill() {
    if (spill_fd < 0) spill_fd = anonymous_file("listmidi");
    if (spill_fd < 0) fail_with("cannot make a temporary file for a long payload: %s", std::strerror(errno));
    if (!write_all_at(spill_fd, payload_memory, in_memory, spilled))
        fail_with("cannot write the temporary file of a long payload: %s", std::strerror(errno));
    spilled += in_memory;
    in_memory = 0;
}

void payload_add(std::uint8_t byte) {
    const std::uint32_t length = spilled + in_memory;
    if (length == payload_limit) scan_fail("%s", payload_too_long);
    if (length < sizeof payload_head) payload_head[length] = byte;
    if (in_memory == sizeof payload_memory) spill();
    payload_memory[in_memory++] = byte;
    last_byte = byte;
}

std::uint32_t payload_length() { return spilled + in_memory; }
std::uint8_t payload_byte(std::uint32_t i) { return payload_head[i]; }
std::uint8_t payload_last() { return last_byte; }

void payload_write(std::uint32_t from) {
    static std::uint8_t block[1 << 16];  // the spilled bytes, read back a block at a time
    std::uint32_t position = from;
    while (position < spilled) {
        const std::uint32_t want = spilled - position < sizeof block ? spilled - position : std::uint32_t{sizeof block};
        const ssize_t got = ::pread(spill_fd, block, want, off_t{position});
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) fail_with("cannot read the temporary file of a long payload: %s", std::strerror(errno));
        output_check(mf_writer_payload(output_writer(), block, static_cast<std::uint32_t>(got)));
        position += static_cast<std::uint32_t>(got);
    }
    output_check(mf_writer_payload(output_writer(), payload_memory + (position - spilled), in_memory - (position - spilled)));
}

// ---- Hex bytes ----

// The value of every character as a hex digit, -1 for the others, from the vocabulary's hex_digit.
static const std::array<std::int8_t, 256> hex_values = [] {
    std::array<std::int8_t, 256> values{};
    for (int c = 0; c < 256; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(hex_digit(static_cast<char>(c)));
    return values;
}();

static int hex_value(char c) { return hex_values[static_cast<unsigned char>(c)]; }

// Two hex digits, read past; -1 (nothing read) when the next two characters are not.
static int read_hex_pair() {
    const int high = scan_line_end - scan_next >= 2 ? hex_value(scan_next[0]) : -1;
    const int low = high >= 0 ? hex_value(scan_next[1]) : -1;
    if (low < 0) return -1;
    scan_next += 2;
    return high * 16 + low;
}

// The text from here up to a space or a backslash, for a message (at most 8 characters).
static std::size_t word_length() {
    scan_ensure(scan_lookahead);
    const char* end = scan_next;
    while (end != scan_line_end && *end != ' ' && *end != '\\' && end - scan_next < 8) ++end;
    return static_cast<std::size_t>(end - scan_next);
}

// A hex byte stands after a space, or after a break, which then stands for that space.
std::uint32_t read_hex_payload() {
    std::uint32_t count = 0;
    for (;;) {
        scan_ensure(1);
        if (scan_next == scan_line_end) return count;
        if (!scan_break()) scan_expect(" ", "the space before a hex byte");
        scan_ensure(3);  // two digits and what follows them
        const int byte = read_hex_pair();
        const bool ends = byte >= 0 && (scan_next == scan_line_end || *scan_next == ' ' || *scan_next == '\\');
        if (!ends) {
            if (byte >= 0) scan_next -= 2;
            if (word_length() == 0) scan_fail("missing a hex byte after the space");
            scan_fail("hex byte '%s' is not two hex digits", scan_quote(scan_next, word_length()));
        }
        payload_add(static_cast<std::uint8_t>(byte));
        ++count;
    }
}

// ---- Quoted text ----

// The byte of the escape after a backslash: one of the listing's two-character escapes
// (\0 \n \r \" \\), or \x with two hex digits.
static std::uint8_t read_escape() {
    if (scan_next == scan_line_end) scan_fail("unterminated quote: a backslash ends the line");
    const char* escape = scan_next++;
    if (const int byte = escaped_byte(*escape); byte >= 0) return static_cast<std::uint8_t>(byte);
    if (*escape != 'x') scan_fail("unknown escape '\\%s' in a quoted text", scan_quote(escape, 1));
    const int byte = read_hex_pair();
    if (byte < 0)
        scan_fail("escape '\\x%s' is not \\x and two hex digits",
                  scan_quote(scan_next, scan_line_end - scan_next < 2 ? static_cast<std::size_t>(scan_line_end - scan_next) : 2));
    return static_cast<std::uint8_t>(byte);
}

// After a break, midilist puts a guard backslash before a space or a tab: "\ " is a space,
// and "\\x09" (backslash, backslash, x, 0, 9) is a tab, the guard followed by the tab's
// escape. A literal backslash followed by the text x09 at that place prints the same five
// characters; they are read as a tab, the one reading that gives midilist's own guard back.
static bool read_guarded(std::uint8_t& byte) {
    scan_ensure(5);
    if (scan_accept("\\ ")) {
        byte = ' ';
        return true;
    }
    if (scan_accept("\\\t") || scan_accept("\\\\x09")) {
        byte = '\t';
        return true;
    }
    return false;
}

// Every byte other than the quote and the backslash stands for itself, those that midilist
// escapes (a raw tab, a byte above 0x7E typed by hand) included.
std::uint32_t read_quoted_payload() {
    scan_expect("\"", "the opening quote of the text");
    std::uint32_t count = 0;
    for (;;) {
        scan_ensure(4);  // a backslash, x and two digits
        if (scan_next == scan_line_end) scan_fail("unterminated quote");
        auto byte = static_cast<std::uint8_t>(*scan_next);
        if (byte == '"') {
            ++scan_next;
            return count;
        }
        if (scan_break()) {
            if (!read_guarded(byte)) continue;  // the break stands for nothing
        } else if (byte == '\\') {
            ++scan_next;
            byte = read_escape();
        } else {
            ++scan_next;
        }
        payload_add(byte);
        ++count;
    }
}
