// payloads.cpp: the two payload forms of the listing, read back into bytes: hex bytes, each
// after a space or after a break, and quoted text with its escapes, in which a break stands
// for nothing and a guard backslash after the break marks a space or a tab.
#include "listmidi.h"
#include "vocabulary.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Two hex digits, read past; -1 (nothing read) when the next two characters are not.
static int read_hex_pair() {
    const int high = scan_line_end - scan_next >= 2 ? hex_digit(scan_next[0]) : -1;
    const int low = high >= 0 ? hex_digit(scan_next[1]) : -1;
    if (low < 0) return -1;
    scan_next += 2;
    return high * 16 + low;
}

// The text from here up to a space or a backslash, for a message (at most 8 characters).
static int word_length() {
    const char* end = scan_next;
    while (end != scan_line_end && *end != ' ' && *end != '\\' && end - scan_next < 8) ++end;
    return static_cast<int>(end - scan_next);
}

// A hex byte stands after a space, or after a break, which then stands for that space.
std::size_t read_hex_payload() {
    std::size_t count = 0;
    while (scan_next != scan_line_end) {
        if (!scan_break()) scan_expect(" ", "the space before a hex byte");
        const char* start = scan_next;
        const int byte = read_hex_pair();
        const bool ends = scan_next == scan_line_end || *scan_next == ' ' || *scan_next == '\\';
        scan_next = start;
        if (byte < 0 && word_length() == 0) scan_fail("missing a hex byte after the space");
        if (byte < 0 || !ends) scan_fail("hex byte '%.*s' is not two hex digits", word_length(), scan_next);
        scan_next += 2;
        payload_bytes.push_back(static_cast<std::uint8_t>(byte));
        ++count;
    }
    return count;
}

// The byte of the escape after a backslash: one of the listing's two-character escapes
// (\0 \n \r \" \\), or \x with two hex digits.
static std::uint8_t read_escape() {
    if (scan_next == scan_line_end) scan_fail("unterminated quote: a backslash ends the line");
    const char c = *scan_next++;
    if (const int byte = escaped_byte(c); byte >= 0) return static_cast<std::uint8_t>(byte);
    if (c != 'x') scan_fail("unknown escape '\\%c' in a quoted text", c);
    const int byte = read_hex_pair();
    if (byte < 0)
        scan_fail("escape '\\x%.*s' is not \\x and two hex digits",
                  static_cast<int>(std::min<std::ptrdiff_t>(2, scan_line_end - scan_next)), scan_next);
    return static_cast<std::uint8_t>(byte);
}

// After a break, midilist puts a guard backslash before a space or a tab: "\ " is a space,
// and "\\x09" (backslash, backslash, x, 0, 9) is a tab, the guard followed by the tab's
// escape. A literal backslash followed by the text x09 at that place prints the same five
// characters; they are read as a tab, the one reading that gives midilist's own guard back.
static bool read_guarded(std::uint8_t& byte) {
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
std::size_t read_quoted_payload() {
    scan_expect("\"", "the opening quote of the text");
    std::size_t count = 0;
    for (;;) {
        if (scan_next == scan_line_end) scan_fail("unterminated quote");
        std::uint8_t byte = static_cast<std::uint8_t>(*scan_next);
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
        payload_bytes.push_back(byte);
        ++count;
    }
}
