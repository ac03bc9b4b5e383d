// reader_fuzzer.cpp: libFuzzer target for the reader objects against the hook interface. Each
// input is a Standard MIDI File, after one byte that chooses system-exclusive merging, the
// size of the pieces in which a caller's function hands the file to the reader, and whether the
// file goes into the RIFF wrapper of an RMID file, whose data chunk then claims its length, a
// few bytes less or a few more (the first byte "M" begins a file taken whole, with merging, so
// that real files serve as seeds). The hook interface reads it through mfread, a reader object
// from memory and one in pieces; the three traces (every item with its numbers, payload, time
// and offset, and the error with its offset) must be equal, or the target aborts.
#include "reader_traces.h"
#include "smf_bytes.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Pieces of 1, 2, 3, 7, 64, 1000 and 65536 bytes and whole blocks, chosen by the low three bits.
constexpr std::size_t piece_sizes[8] = {1, 2, 3, 7, 64, 1000, 65536, SIZE_MAX};

// Bit 4 of the choice wraps the file; bits 5 and 6 choose the data chunk's claim: the file's
// length, 5 bytes less, 9 more (beyond the file), or its length with an odd chunk after it.
std::string wrapped(const std::string& file, std::uint8_t choice) {
    const auto length = static_cast<std::uint32_t>(file.size());
    const Bytes info = riff_chunk("LIST", "INFO" + riff_chunk("INAM", "x"));
    switch ((choice >> 5) & 3) {
        case 0: return riff_file("RMID", info + riff_chunk("data", file));
        case 1: return riff_file("RMID", riff_chunk("data", file, length >= 5 ? length - 5 : 0));
        case 2: return riff_file("RMID", riff_chunk("data", file, length + 9));
        default: return riff_file("RMID", riff_chunk("data", file) + riff_chunk("DISP", "odd"));
    }
}

[[noreturn]] void fail(const char* what, const std::string& expected, const std::string& got) {
    std::fprintf(stderr, "reader_fuzzer: %s\n--- the hook interface:\n%s--- the object:\n%s", what, expected.c_str(), got.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool whole = size == 0 || data[0] == 'M';
    const std::uint8_t choice = whole ? 0x08 : data[0];
    const std::string bytes(reinterpret_cast<const char*>(data) + (whole ? 0 : 1), size - (whole ? 0 : 1));
    const std::string file = (choice & 0x10) != 0 ? wrapped(bytes, choice) : bytes;
    const bool merge = (choice & 0x08) != 0;
    const std::string by_hooks = trace_by_hooks(file, merge);
    const std::string from_memory = trace_from_memory(file, merge);
    if (from_memory != by_hooks) fail("a reader from memory reads otherwise", by_hooks, from_memory);
    const std::string in_pieces = trace_in_pieces(file, merge, piece_sizes[choice & 7]);
    if (in_pieces != by_hooks) fail("a reader of pieces reads otherwise", by_hooks, in_pieces);
    return 0;
}
