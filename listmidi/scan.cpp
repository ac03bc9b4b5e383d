// scan.cpp: the listing as text. Physical lines, the break that folds a long line onto the
// next one (a backslash at the end of a line, a tab at the start of the next), literals,
// decimal numbers in their ranges, and the one error exit, which names the line.
#include "listmidi.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- Where the reader stands ----
const char* scan_next = nullptr;                   // the next character to read
const char* scan_line_end = nullptr;               // the current line's newline, or the listing's end
std::int32_t scan_line = 0;                        // current physical line, from 1; 0 before the first
static const char* listing_end = nullptr;          // one past the listing's last byte
static const char* next_line_start = nullptr;      // where the line after the current one starts

// Numbers are read wide and kept at this magnitude, beyond every range of the listing.
constexpr std::int64_t number_limit = std::int64_t{1} << 40;

void scan_open(const char* text, std::size_t size) {
    listing_end = text + size;
    next_line_start = text;
    scan_next = text;
    scan_line_end = text;
    scan_line = 0;
}

// A last line without a newline is a line all the same.
bool scan_next_line() {
    if (next_line_start == listing_end) return false;
    scan_next = next_line_start;
    const void* newline = std::memchr(scan_next, '\n', static_cast<std::size_t>(listing_end - scan_next));
    scan_line_end = newline != nullptr ? static_cast<const char*>(newline) : listing_end;
    next_line_start = newline != nullptr ? scan_line_end + 1 : listing_end;
    ++scan_line;
    return true;
}

bool scan_break() {
    if (scan_line_end - scan_next != 1 || *scan_next != '\\') return false;
    if (!scan_next_line()) scan_fail("the listing ends after a backslash that folds the line");
    if (scan_next == scan_line_end || *scan_next != '\t') scan_fail("a folded line goes on without a tab");
    ++scan_next;  // the tab of the break
    return true;
}

void scan_fail(const char* format, ...) {
    char message[512];  // the longest message quotes 20 characters of the listing
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    fail_with("line %ld: %s", static_cast<long>(scan_line), message);
}

bool scan_accept(const char* literal) {
    const std::size_t length = std::strlen(literal);
    if (static_cast<std::size_t>(scan_line_end - scan_next) < length) return false;
    if (std::memcmp(scan_next, literal, length) != 0) return false;
    scan_next += length;
    return true;
}

void scan_expect(const char* literal, const char* what) {
    if (!scan_accept(literal)) scan_fail("missing %s", what);
}

bool scan_number(std::int64_t& value) {
    const char* p = scan_next;
    const bool negative = p != scan_line_end && *p == '-';
    if (negative) ++p;
    if (p == scan_line_end || *p < '0' || *p > '9') return false;
    std::int64_t magnitude = 0;
    for (; p != scan_line_end && *p >= '0' && *p <= '9'; ++p)
        magnitude = magnitude >= number_limit ? number_limit : magnitude * 10 + (*p - '0');
    value = negative ? -magnitude : magnitude;
    scan_next = p;
    return true;
}

std::int64_t scan_ranged(const char* name, std::int64_t min, std::int64_t max) {
    std::int64_t value = 0;
    if (!scan_number(value)) {
        std::size_t length = std::strlen(name);
        if (length > 0 && name[length - 1] == ' ') --length;  // "Tempo " reads "after Tempo"
        scan_fail("missing the number after %.*s", static_cast<int>(length), name);
    }
    if (value < min || value > max)
        scan_fail("%s%lld out of range %lld..%lld", name, static_cast<long long>(value), static_cast<long long>(min),
                  static_cast<long long>(max));
    return value;
}

// The rest of the line is shown to the end of its first word, so a long payload does not flood the message.
void scan_expect_line_end() {
    if (scan_next == scan_line_end) return;
    const char* end = scan_next;
    while (end != scan_line_end && *end == ' ') ++end;
    while (end != scan_line_end && *end != ' ' && end - scan_next < 20) ++end;
    scan_fail("unexpected text '%.*s'", static_cast<int>(end - scan_next), scan_next);
}
