// reader_fuzzer.cpp: libFuzzer target for the reader objects against the hook interface. Each
// input is a Standard MIDI File, after one byte that chooses system-exclusive merging, the
// size of the pieces in which a caller's function hands the file to the reader, and whether the
// file goes into the RIFF wrapper of an RMID file, whose data chunk then claims its length, a
// few bytes less or a few more (the first byte "M" begins a file taken whole, with merging, so
// that real files serve as seeds). The hook interface reads it through mfread, a reader object
// from memory and one in pieces; the three traces (every item with its numbers, payload, time
// and offset, and the error with its offset) must be equal, or the target aborts. In the fuzz
// build the objects read each input again without their fast ways (reader_fast.h), from memory,
// in pieces and skimming, and must give the same traces.
#include "reader_traces.h"
#include "smf_bytes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef MIDILIST_FUZZ
#include "reader_fast.h"
#endif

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

#ifdef MIDILIST_FUZZ
// The items that mf_reader_skim gives, each with where the reader stands after it, and the end.
std::string skim_trace(const std::string& file, bool merge, std::size_t block) {
    MfReader* r = mf_reader_new();
    if (r == nullptr) return "no memory for a reader\n";
    mf_reader_merge_sysex(r, merge ? 1 : 0);
    FILE* stream = nullptr;
    if (block == 0) {
        mf_reader_from_memory(r, file.data(), file.size());
    } else {
        stream = file.empty() ? std::fopen("/dev/null", "rb") : fmemopen(const_cast<char*>(file.data()), file.size(), "rb");
        mf_reader_block_size(r, block);
        mf_reader_from_file(r, stream);
    }
    std::string trace;
    MfEvent e;
    int status = MF_EVENT;
    while ((status = mf_reader_skim(r, &e)) == MF_EVENT)
        trace += event_line(e) + " @" + std::to_string(e.time) + " +" + std::to_string(e.offset) + " " + std::to_string(mf_reader_offset(r)) + "\n";
    const MfError error = mf_reader_error(r);
    trace += status == MF_END ? std::string("end\n") : std::string("error ") + (error.message != nullptr ? error.message : "(none)") + " +" + std::to_string(error.offset) + "\n";
    mf_reader_free(r);
    if (stream != nullptr) std::fclose(stream);
    return trace;
}

[[noreturn]] void fail_plain(const char* what, const std::string& fast, const std::string& plain) {
    std::fprintf(stderr, "reader_fuzzer: %s\n--- fast:\n%s--- plain:\n%s", what, fast.c_str(), plain.c_str());
    std::abort();
}

// The objects with their fast ways and without them: the same traces, reading and skimming.
void compare_plain(const std::string& file, bool merge, std::size_t piece, const std::string& from_memory, const std::string& in_pieces) {
    const std::size_t block = piece < 256 ? 256 : piece > 65536 ? 65536 : piece;
    const std::string skimmed = skim_trace(file, merge, 0), skimmed_in_blocks = skim_trace(file, merge, block);
    reader_objects::use_reader_speed_tricks(false);
    const std::string plain_memory = trace_from_memory(file, merge), plain_pieces = trace_in_pieces(file, merge, piece);
    const std::string plain_skimmed = skim_trace(file, merge, 0), plain_skimmed_in_blocks = skim_trace(file, merge, block);
    reader_objects::use_reader_speed_tricks(true);
    if (plain_memory != from_memory) fail_plain("a plain reader from memory reads otherwise", from_memory, plain_memory);
    if (plain_pieces != in_pieces) fail_plain("a plain reader of pieces reads otherwise", in_pieces, plain_pieces);
    if (plain_skimmed != skimmed) fail_plain("a plain reader skims otherwise", skimmed, plain_skimmed);
    if (plain_skimmed_in_blocks != skimmed_in_blocks) fail_plain("a plain reader skims blocks otherwise", skimmed_in_blocks, plain_skimmed_in_blocks);
}
#endif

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
#ifdef MIDILIST_FUZZ
    compare_plain(file, merge, piece_sizes[choice & 7], from_memory, in_pieces);
#endif
    return 0;
}
