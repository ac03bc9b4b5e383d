// columns.h: a column of fixed-width values for the notes of a file, which grows without being
// moved or copied. A file of n bytes holds at most n / 3 + 1 notes (a note-on takes a delta
// time and two data bytes at least), so the column takes room for that many at once: a large
// room as a mapping of its own, whose pages cost nothing until they are written, a small one
// from malloc; at the end the room not used goes back (the mapping's pages past the last value
// unmapped, a small room shrunk in place). That saves the copies and the page faults of a
// vector that doubles its room as it grows, half of the time of a large file. The plain way
// (columns_plain) is that vector's: room doubled by realloc from a few values; both give the
// same values, which a test holds to.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// A room from this many bytes on is a mapping of its own.
inline constexpr std::size_t mapped_room = std::size_t{1} << 20;

inline std::size_t page_rounded(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// The column owns its room: it is moved, never copied, and frees the room when it goes.
template <typename T>
struct Column {
    T* values = nullptr;
    std::size_t size = 0;
    std::size_t room = 0;  // values that fit
    bool mapped = false;   // values is a mapping of room * sizeof(T) bytes, rounded up to pages

    Column() = default;
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    Column(Column&& other) noexcept { take(other); }
    Column& operator=(Column&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~Column() { release(); }

    void release() {
        if (mapped)
            ::munmap(values, page_rounded(room * sizeof(T)));
        else
            std::free(values);
        values = nullptr;
        size = room = 0;
        mapped = false;
    }
    void take(Column& other) {
        values = other.values;
        size = other.size;
        room = other.room;
        mapped = other.mapped;
        other.values = nullptr;
        other.size = other.room = 0;
        other.mapped = false;
    }
};

template <typename T>
void column_free(Column<T>& c) {
    c.release();
}

// Room for `count` values in all, in one step (the trick), or nothing yet (the plain way, which
// grows as values come). `exact`: every value will be written, so the pages of a mapping are
// made at once, which costs less than a fault for each. False without memory.
template <typename T>
bool column_reserve(Column<T>& c, std::size_t count, bool plain, bool exact = false) {
    column_free(c);
    if (plain || count == 0) return true;
    const std::size_t bytes = count * sizeof(T);
    if (bytes >= mapped_room) {
        void* p = ::mmap(nullptr, page_rounded(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (exact ? MAP_POPULATE : MAP_NORESERVE), -1, 0);
        if (p == MAP_FAILED) return false;
        c.values = static_cast<T*>(p);
        c.mapped = true;
    } else {
        c.values = static_cast<T*>(std::malloc(bytes));
        if (c.values == nullptr) return false;
    }
    c.room = count;
    return true;
}

// Doubles the room (the plain way, and a room that an estimate made too small); false without
// memory, the column unchanged.
template <typename T>
bool column_grow(Column<T>& c) {
    const std::size_t room = std::max<std::size_t>(16, c.room * 2);
    T* values = nullptr;
    if (c.mapped) {
        values = static_cast<T*>(std::malloc(room * sizeof(T)));
        if (values == nullptr) return false;
        if (c.size > 0) std::memcpy(values, c.values, c.size * sizeof(T));
        ::munmap(c.values, page_rounded(c.room * sizeof(T)));
        c.mapped = false;
    } else {
        values = static_cast<T*>(std::realloc(c.values, room * sizeof(T)));
        if (values == nullptr) return false;
    }
    c.values = values;
    c.room = room;
    return true;
}

// Appends a value; false without memory.
template <typename T>
inline bool column_add(Column<T>& c, T value) {
    if (c.size == c.room && !column_grow(c)) return false;
    c.values[c.size++] = value;
    return true;
}

// Gives back the room beyond the values: the pages of a mapping past the last value, or the
// rest of a small room (realloc shrinks it in place).
template <typename T>
void column_trim(Column<T>& c) {
    if (c.size == c.room) return;
    if (c.mapped) {
        const std::size_t kept = page_rounded(c.size * sizeof(T)), held = page_rounded(c.room * sizeof(T));
        if (kept == 0) {
            column_free(c);
            return;
        }
        if (held > kept) ::munmap(reinterpret_cast<char*>(c.values) + kept, held - kept);
        c.room = kept / sizeof(T);
        return;
    }
    if (c.size == 0) {
        column_free(c);
        return;
    }
    if (T* values = static_cast<T*>(std::realloc(c.values, c.size * sizeof(T)))) {
        c.values = values;
        c.room = c.size;
    }
}
