// write_demo.cpp: writes demo.mid, the example file of midilist's manual page, whose EXAMPLES
// show its bytes (the docs tests hold this file to them) and its listings, with a writer
// object of the library: a format-1 file of two tracks, 96 ticks a quarter note, with running
// status. The first track holds the song's name, a time signature of 3/4, a tempo of 500,000
// microseconds a quarter note, a key signature of one flat and a marker 576 ticks on; the
// second a piano part: a program, a controller, two notes, a pitch wheel, a system-exclusive
// message and a text.
#include <midilist/midifile.h>

#include <cstdio>
#include <cstring>

namespace {

// A meta event of a text. The writer keeps the first error of the calls, and writes nothing
// after it: mf_writer_finish says whether all went well.
bool text_meta(MfWriter* w, std::uint32_t delta, std::int16_t type, const char* text) {
    return mf_writer_meta_event(w, delta, type, reinterpret_cast<const std::uint8_t*>(text),
                                static_cast<std::uint32_t>(std::strlen(text))) == MF_OK;
}

void write_song_track(MfWriter* w) {
    static constexpr std::uint8_t three_four[] = {3, 2, 24, 8};  // 3/4, a click a quarter note, 8 32nds in it
    static constexpr std::uint8_t one_flat[] = {0xFF, 0};        // -1: one flat; major
    mf_writer_track_start(w);
    text_meta(w, 0, 0x03, "Demo");
    mf_writer_meta_event(w, 0, 0x58, three_four, sizeof three_four);
    mf_writer_tempo_event(w, 0, 500000);
    mf_writer_meta_event(w, 0, 0x59, one_flat, sizeof one_flat);
    text_meta(w, 576, 0x06, "Coda");
    mf_writer_track_end(w);  // its End of Track at delta 0
}

void write_piano_track(MfWriter* w) {
    static constexpr std::uint8_t program[] = {0};
    static constexpr std::uint8_t volume[] = {7, 100};
    static constexpr std::uint8_t c_on[] = {60, 80}, c_off[] = {60, 0}, g_on[] = {67, 80}, g_off[] = {67, 64};
    static constexpr std::uint8_t bend[] = {0, 72};  // lsb, msb: 72 x 128
    static constexpr std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};  // General MIDI on
    mf_writer_track_start(w);
    text_meta(w, 0, 0x03, "Piano");
    mf_writer_channel_event(w, 0, 0xC0, 0, program, sizeof program);
    mf_writer_channel_event(w, 0, 0xB0, 0, volume, sizeof volume);
    mf_writer_channel_event(w, 0, 0x90, 0, c_on, sizeof c_on);
    mf_writer_channel_event(w, 96, 0x90, 0, c_off, sizeof c_off);  // running status: a velocity of 0
    mf_writer_channel_event(w, 0, 0x90, 0, g_on, sizeof g_on);
    mf_writer_channel_event(w, 192, 0x80, 0, g_off, sizeof g_off);
    mf_writer_channel_event(w, 0, 0xE0, 0, bend, sizeof bend);
    mf_writer_sysex_event(w, 0, sysex, sizeof sysex);
    text_meta(w, 0, 0x01, "\"hi\"\n");
    mf_writer_track_end(w);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_demo out.mid\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    MfWriter* w = mf_writer_new();
    if (out == nullptr || w == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    mf_writer_to_file(w, out);
    mf_writer_running_status(w, 1);
    mf_writer_header(w, 1, 2, 96);
    write_song_track(w);
    write_piano_track(w);
    const int finished = mf_writer_finish(w);
    const MfError error = mf_writer_error(w);
    if (finished != MF_OK) std::fprintf(stderr, "write_demo: %s: %s\n", argv[1], error.message);
    mf_writer_free(w);
    if (std::fclose(out) != 0 || finished != MF_OK) {
        if (finished == MF_OK) std::perror(argv[1]);
        return 1;
    }
    return 0;
}
