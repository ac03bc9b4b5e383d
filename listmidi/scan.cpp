// scan.cpp: the listing as text, read as a stream through a window of fixed size. Physical
// lines (LF or CR LF), the break that folds a long line onto the next one (a backslash at the
// end of a line, a tab at the start of the next), literals, decimal numbers in their ranges,
// quoting for the reports, and the one error exit, which names the line.
#include "listmidi.h"
#include "vocabulary.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// ---- Where the reader stands ----
const char* scan_next = nullptr;                  // the next character to read
const char* scan_line_end = nullptr;              // the line's end, or the window's
bool scan_line_goes_on = false;                   // the line is longer than the window
std::int64_t scan_line = 0;                       // current physical line, from 1; 0 before the first
const char* scan_number_text = nullptr;           // the last number read, as written
std::size_t scan_number_length = 0;

// ---- The window ----
static char window[scan_window_size + scan_readable];  // the input read so far and not yet passed,
                                                  // and the bytes that may be read past its end
static std::size_t window_capacity = scan_window_size;  // smaller for a test's listing in memory
static char* data_end = window;                   // one past the last byte read into the window
static char* next_line_start = window;            // where the line after this one starts; null
                                                  // while the current line goes on
static bool source_ended = false;                 // the input has no more bytes

// ---- The input ----
static int source_fd = -1;                        // a descriptor, or -1 for a listing in memory
static const char* source_name = "";              // for the report of a failed read
static const char* memory_next = nullptr;         // a listing in memory: what is left of it
static const char* memory_end = nullptr;
static std::size_t (*source_read)(char*, std::size_t) = nullptr;  // a text of the program's own
static bool lines_marked = false;                 // its marks give the lines' numbers

static void open_window(std::size_t capacity) {
    window_capacity = capacity;
    data_end = window;
    next_line_start = window;
    source_ended = false;
    scan_next = window;
    scan_line_end = window;
    scan_line_goes_on = false;
    scan_line = 0;
}

void scan_open_fd(int fd, const char* name) {
    source_read = nullptr;
    lines_marked = false;
    source_fd = fd;
    source_name = name;
    open_window(scan_window_size);
}

void scan_open_memory(const char* text, std::size_t size, std::size_t capacity) {
    source_read = nullptr;
    lines_marked = false;
    source_fd = -1;
    memory_next = text;
    memory_end = text + size;
    open_window(capacity < 64 ? 64 : capacity > scan_window_size ? scan_window_size : capacity);
}

void scan_open_marked(std::size_t (*read)(char* into, std::size_t room)) {
    source_read = read;
    lines_marked = true;
    source_fd = -1;
    open_window(scan_window_size);
}

// Reads what the source gives into the window's free room; false at the end of the input.
static bool read_more() {
    const std::size_t room = window_capacity - static_cast<std::size_t>(data_end - window);
    if (source_read != nullptr) {
        const std::size_t got = source_read(data_end, room);
        data_end += got;
        source_ended = got == 0;
        return got > 0;
    }
    if (source_fd < 0) {
        const std::size_t left = static_cast<std::size_t>(memory_end - memory_next);
        const std::size_t got = left < room ? left : room;
        std::memcpy(data_end, memory_next, got);
        memory_next += got;
        data_end += got;
        source_ended = memory_next == memory_end;
        return got > 0;
    }
    for (;;) {
        const ssize_t got = ::read(source_fd, data_end, room);
        if (got > 0) {
            data_end += got;
            return true;
        }
        if (got == 0) {
            source_ended = true;
            return false;
        }
        if (errno != EINTR) fail_with("cannot read %s: %s", source_name, std::strerror(errno));
    }
}

// Moves the bytes from `from` to the window's end to its start; returns how far they moved.
static std::size_t keep_from(const char* from) {
    const std::size_t kept = static_cast<std::size_t>(data_end - from);
    const std::size_t shift = static_cast<std::size_t>(from - window);
    if (shift > 0) std::memmove(window, from, kept);
    data_end = window + kept;
    return shift;
}

// The current line ends at `end` (its newline, or the end of the input), a CR before it
// left out: CR LF ends a line as LF does.
static void end_line_at(const char* end, const char* after) {
    scan_line_end = end != scan_next && end[-1] == '\r' ? end - 1 : end;
    scan_line_goes_on = false;
    next_line_start = const_cast<char*>(after);
}

// Looks for the newline of the line that starts at scan_next, from `searched` on, reading
// more as long as the window has room. A line that fills the window goes on: its last
// scan_lookahead bytes stay out of sight, so that a CR before the newline beyond them is never
// taken for text.
static void find_line_end(const char* searched) {
    for (;;) {
        const void* newline = std::memchr(searched, '\n', static_cast<std::size_t>(data_end - searched));
        if (newline != nullptr) {
            const auto end = static_cast<const char*>(newline);
            end_line_at(end, end + 1);
            return;
        }
        searched = data_end;
        if (source_ended) {
            end_line_at(data_end, data_end);
            return;
        }
        if (static_cast<std::size_t>(data_end - window) == window_capacity) {
            if (scan_next == window) {
                scan_line_end = data_end - scan_lookahead;
                scan_line_goes_on = true;
                next_line_start = nullptr;
                return;
            }
            const std::size_t shift = keep_from(scan_next);
            scan_next = window;
            searched -= shift;
        }
        read_more();
    }
}

void scan_more() {
    const std::size_t shift = keep_from(scan_next);
    const char* searched = scan_line_end + scan_lookahead - shift;  // nothing before it holds a newline
    scan_next = window;
    find_line_end(searched);
}

// A mark at the start of a line: a byte 01, the line's number, a byte 01.
static void take_mark() {
    std::int64_t line = 0;
    const char* p = scan_next + 1;
    for (; *p != '\x01'; ++p) line = line * 10 + (*p - '0');
    scan_line = line;
    scan_next = p + 1;
}

bool scan_next_line() {
    while (scan_line_goes_on) {  // the rest of a long line, unread
        scan_next = scan_line_end;
        scan_more();
    }
    if (next_line_start == data_end) {
        if (source_ended) return false;
        keep_from(data_end);
        next_line_start = window;
        if (!read_more()) return false;
    }
    scan_next = next_line_start;
    ++scan_line;
    find_line_end(scan_next);
    if (lines_marked && *scan_next == '\x01') take_mark();
    return true;
}

void scan_pass_line(void (*put)(const char* bytes, std::size_t length)) {
    while (scan_line_goes_on) {
        put(scan_next, static_cast<std::size_t>(scan_line_end - scan_next));
        scan_next = scan_line_end;
        scan_more();
    }
    const std::size_t length = static_cast<std::size_t>(next_line_start - scan_next);
    put(scan_next, length);
    static const char newline[scan_readable] = "\n";  // readable as far as a line's bytes are
    if (length == 0 || scan_next[length - 1] != '\n') put(newline, 1);  // the last line, ended
    scan_next = scan_line_end;
}

// A line that is not blank is left where it was read from, unless it is a long line whose
// window had to move on past its first blanks.
bool scan_blank_line() {
    const char* p = scan_next;
    for (;;) {
        while (p != scan_line_end && (*p == ' ' || *p == '\t')) ++p;
        if (p != scan_line_end) return false;
        scan_next = p;
        if (!scan_line_goes_on) return true;
        scan_more();
        p = scan_next;
    }
}

bool scan_break() {
    scan_ensure(2);
    if (scan_line_end - scan_next != 1 || *scan_next != '\\') return false;
    const std::int64_t folded = scan_line;
    if (!scan_next_line()) scan_fail("the listing ends after a backslash that folds the line");
    // In a text of marked lines, the line after may stand further on in the listing.
    if (scan_line != folded + 1) scan_fail_at(folded + 1, "a folded line goes on without a tab");
    if (scan_next == scan_line_end || *scan_next != '\t') scan_fail("a folded line goes on without a tab");
    ++scan_next;  // the tab of the break
    return true;
}

[[noreturn]] static void fail_at(std::int64_t line, const char* format, va_list args) {
    char message[512];  // the longest message quotes two texts of at most 80 bytes each
    std::vsnprintf(message, sizeof message, format, args);
    fail_with("line %lld: %s", static_cast<long long>(line), message);
}

void scan_fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fail_at(scan_line, format, args);
}

void scan_fail_at(std::int64_t line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    fail_at(line, format, args);
}

const char* scan_quote(const char* text, std::size_t length, std::size_t limit) {
    static char rooms[2][4 * 64 + 4];  // every byte escaped as \xhh, and "..."
    static int next_room = 0;
    char* const out = rooms[next_room];
    next_room = 1 - next_room;
    if (limit > 64) limit = 64;
    char* p = out;
    for (std::size_t i = 0; i < length && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c <= 0x7E) {  // printable ASCII stands for itself, backslash and quote included
            *p++ = static_cast<char>(c);
        } else {
            std::memcpy(p, escape_table[c].text, escape_table[c].length);
            p += escape_table[c].length;
        }
    }
    if (length > limit) p = std::strcpy(p, "...") + 3;
    *p = '\0';
    return out;
}

void scan_fail_missing(const char* what) { scan_fail("missing %s", what); }

// The name without a final space: "Tempo " reads "after Tempo".
static int name_length(const char* name) {
    std::size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == ' ') --length;
    return static_cast<int>(length);
}

void scan_fail_range(const char* name, std::int64_t min, std::int64_t max, const char* note) {
    scan_fail("%s%s out of range %lld..%lld%s%s%s", name, scan_quote(scan_number_text, scan_number_length, 40),
              static_cast<long long>(min), static_cast<long long>(max), note != nullptr ? " (" : "",
              note != nullptr ? note : "", note != nullptr ? ")" : "");
}

void scan_fail_long_number() { scan_fail("a number of more than a megabyte of digits"); }

void scan_fail_missing_number(const char* name) { scan_fail("missing the number after %.*s", name_length(name), name); }

// The rest of the line is shown to the end of its first word, so a long payload does not flood the message.
void scan_expect_line_end() {
    scan_ensure(1);
    if (scan_next == scan_line_end) return;
    scan_ensure(scan_lookahead);
    const char* end = scan_next;
    while (end != scan_line_end && *end == ' ') ++end;
    while (end != scan_line_end && *end != ' ' && end - scan_next < 20) ++end;
    scan_fail("unexpected text '%s'", scan_quote(scan_next, static_cast<std::size_t>(end - scan_next)));
}
