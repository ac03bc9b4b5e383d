// quick_lines.h: the quick readers of listmidi's lines (quick.h has their switches and says
// when each is taken): a channel line's fields, and an event line's time in ticks. Each reads
// nothing when its conditions do not hold, and the line is then read the plain way
// (lines.cpp's read_field, times.cpp's times_read_prefix), which reports what is wrong.
#pragma once

#include "listmidi.h"
#include "vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The values a field takes: those of a sound file, or with -x those that a damaged file's
// bytes print.
inline std::int32_t field_min(const ListingField& field) { return data_bytes_raw ? field.raw_min : field.min; }
inline std::int32_t field_max(const ListingField& field) { return data_bytes_raw ? field.raw_max : field.max; }

// The bytes of a line's fields, in order.
struct FieldBytes {
    std::uint8_t bytes[16];
    std::uint32_t count;
};

// ---- Channel fields ----
// Most of a listing is channel lines whose values are numbers. Such a line is read in one pass
// with the position in a register, each lead compared as one masked word from a table made
// from the vocabulary's rows.
struct QuickLead {
    std::uint64_t word;  // the lead's bytes as a little-endian word, zeros above them
    std::uint64_t mask;  // ones over those bytes
    std::size_t length;
};
inline QuickLead quick_leads[channel_line_count][3][2];  // by row, field and wording

inline void make_quick_leads() {
    for (std::size_t row = 0; row < channel_line_count; ++row)
        for (std::uint8_t i = 0; i < channel_line_kinds[row].field_count; ++i)
            for (std::size_t wording = 0; wording < 2; ++wording) {
                const char* lead = channel_line_kinds[row].fields[i].lead[wording];
                QuickLead& quick = quick_leads[row][i][wording];
                quick = {0, 0, std::strlen(lead)};
                for (std::size_t b = 0; b < quick.length && b < 8; ++b) {
                    quick.word |= std::uint64_t{static_cast<unsigned char>(lead[b])} << (8 * b);
                    quick.mask |= std::uint64_t{0xFF} << (8 * b);
                }
            }
}

inline bool lead_here(const QuickLead& lead, std::uint64_t text, const char* p) {
    return (text & lead.mask) == lead.word && lead.length <= 8 && static_cast<std::size_t>(scan_line_end - p) >= lead.length;
}

// Eight bytes from p, which the window always has (see quick.h).
inline std::uint64_t word_at(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The fields of a channel line of that kind into values, the line read to its end; false,
// with nothing read, where the line is not of the quick shape.
inline bool read_channel_fields_quickly(const LineKind& kind, FieldBytes& values) {
    if (!quick_channel_fields) return false;
    const auto row = static_cast<std::size_t>(&kind - channel_line_kinds);
    const char* p = scan_next;
    const char* const end = scan_line_end;
    for (std::uint8_t i = 0; i < kind.field_count; ++i) {
        const ListingField& field = kind.fields[i];
        const std::uint64_t text = word_at(p);
        const QuickLead* leads = quick_leads[row][i];
        if (lead_here(leads[0], text, p))
            p += leads[0].length;
        else if (lead_here(leads[1], text, p))
            p += leads[1].length;
        else
            return false;
        if (p == end || static_cast<unsigned char>(*p - '0') > 9) return false;
        std::int32_t value = *p++ - '0';
        for (int digits = 1; p != end && static_cast<unsigned char>(*p - '0') <= 9; ++p, ++digits) {
            if (digits == 5) return false;  // beyond every channel field's range, or leading zeros
            value = value * 10 + (*p - '0');
        }
        if (value < field_min(field) || value > field_max(field)) return false;
        if (field.kind == FieldKind::bend) {  // as bend_bytes makes them, for a value from 0 on
            const std::int32_t msb = value >> 7 <= 255 ? value >> 7 : 255;
            values.bytes[values.count++] = static_cast<std::uint8_t>(value - msb * 128);
            values.bytes[values.count++] = static_cast<std::uint8_t>(msb);
        } else {
            values.bytes[values.count++] = static_cast<std::uint8_t>(value);
        }
    }
    if (p != end || scan_line_goes_on) return false;
    scan_next = p;
    return true;
}

// ---- The tick ----
// The common time of an event line: a tick count of at most nine digits, without a sign or a
// leading zero, then a space and a byte from 'A' on (a keyword) or the end of the line. Gives
// the count of its digits and their value, or 0 for any other time (a sign, a measure time,
// more digits, several fields). The line's way on is the same either way; the quick tick takes
// the value read here, the plain way reads the same time with times_read_prefix, which also
// keeps its text for the reports: the text of such a time is its number, which the reports of
// a quick tick print.
[[gnu::always_inline]] inline std::size_t common_tick(std::int32_t& ticks) {
    const char* p = scan_next;
    std::int32_t value = 0;
    for (int digits = 0; digits < 9 && p != scan_line_end && static_cast<unsigned char>(*p - '0') <= 9; ++p, ++digits)
        value = value * 10 + (*p - '0');
    // The byte after the space is readable even at the end of the line (see quick.h).
    if (p == scan_next || p == scan_line_end || *p != ' ' || (p + 1 != scan_line_end && p[1] < 'A')) return 0;
    if (*scan_next == '0' && p - scan_next > 1) return 0;  // "06": a text that is not the number
    ticks = value;
    return static_cast<std::size_t>(p - scan_next);
}
