// reader_traces.h: a trace of what a reader reports, one line per item with its numbers, its
// payload in hex, its time and the offset after it, then "end" or the error with its offset;
// the same for the hook interface and for a reader object, so that the two can be compared.
// Shared by the objects' tests and the reader's fuzz target.
#pragma once

#include <midilist/midifile.h>

#include <cstdint>
#include <initializer_list>
#include <string>

// The kind's name, its numbers, and its payload after a colon when it has one (length >= 0).
std::string item_line(int kind, std::initializer_list<std::int32_t> numbers, std::int32_t length = -1,
                      const std::uint8_t* bytes = nullptr);
// The line of an event of a reader object, without its stamp.
std::string event_line(const MfEvent& e);
// The hook interface reading the bytes through mfread (mf_reset before and after). The error
// hook jumps back with longjmp: the reader's own calls hold nothing to clean up.
std::string trace_by_hooks(const std::string& file, bool merge);
// A reader object reading to its end, and twice more for the ends after it; offsets less
// `base`, where the reader began in its input.
std::string trace_by_object(MfReader* r, std::int64_t base = 0);
// A reader object reading the bytes from memory, or from a function that gives at most `piece`
// bytes a call.
std::string trace_from_memory(const std::string& file, bool merge);
std::string trace_in_pieces(const std::string& file, bool merge, std::size_t piece);
