// write_example.cpp: writes the example file that the README lists with the library's writer.
// A format-1 file of three tracks: a tempo track (name, time and key signature, tempo), then
// the opening phrase of the "Ode to Joy" on a piano over a bass line, 96 ticks a quarter note.
#include <midilist/midifile.h>

#include <cstdio>
#include <cstring>
#include <iterator>

struct Note {
    std::uint8_t key;     // MIDI key number, 60 is middle C
    std::uint32_t ticks;  // how long it sounds
};

constexpr std::uint32_t quarter = 96;  // the division written into the header

static constexpr Note melody[] = {
    {64, quarter}, {64, quarter}, {65, quarter}, {67, quarter},          // E E F G
    {67, quarter}, {65, quarter}, {64, quarter}, {62, quarter},          // G F E D
    {60, quarter}, {60, quarter}, {62, quarter}, {64, quarter},          // C C D E
    {64, quarter * 3 / 2}, {62, quarter / 2}, {62, quarter * 2},         // E. D D, a half cadence
};

static constexpr Note bass[] = {
    {48, quarter * 4}, {43, quarter * 4}, {48, quarter * 4}, {43, quarter * 4},  // C G C G, a bar each
};

struct Part {
    const char* name;
    std::uint8_t program;  // General MIDI program, from 0
    std::int16_t channel;  // 0..15
    std::uint8_t velocity;
    const Note* notes;
    std::size_t count;
};

static constexpr Part parts[] = {
    {"Piano", 0, 0, 80, melody, std::size(melody)},
    {"Bass", 32, 1, 70, bass, std::size(bass)},  // 32: acoustic bass
};

static std::FILE* out = nullptr;  // the file being written: a regular file, so it can seek back

static std::int16_t put_to_file(std::int16_t byte) { return std::fputc(byte, out) == EOF ? std::int16_t{-1} : byte; }

static void report(const char* message) { std::fprintf(stderr, "write_example: %s\n", message); }

static void write_track_name(const char* name) {
    mf_write_meta_event(0, 0x03, reinterpret_cast<const std::uint8_t*>(name), static_cast<std::uint32_t>(std::strlen(name)));
}

static void write_tempo_track(std::int16_t) {
    write_track_name("Ode to Joy");
    static constexpr std::uint8_t four_four[] = {4, 2, 24, 8};  // 4/4, a click a quarter note, 8 32nds in it
    mf_write_meta_event(0, 0x58, four_four, sizeof four_four);
    static constexpr std::uint8_t c_major[] = {0, 0};  // no sharps or flats, major
    mf_write_meta_event(0, 0x59, c_major, sizeof c_major);
    mf_write_tempo_event(0, 600000);  // microseconds a quarter note: 100 a minute
}

// Each note is a note on and, when it has sounded, a note on with velocity 0, which running
// status shortens to its two data bytes.
static void write_part(std::int16_t track) {
    const Part& part = parts[track];
    write_track_name(part.name);
    mf_write_channel_event(0, 0xC0, part.channel, &part.program, 1);
    for (std::size_t i = 0; i < part.count; ++i) {
        const Note& note = part.notes[i];
        const std::uint8_t on[] = {note.key, part.velocity};
        const std::uint8_t off[] = {note.key, 0};
        mf_write_channel_event(0, 0x90, part.channel, on, 2);
        mf_write_channel_event(note.ticks, 0x90, part.channel, off, 2);
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_example out.mid\n");
        return 2;
    }
    out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    Mf_on_error = report;
    Mf_putc = put_to_file;
    Mf_write_tempo_track = write_tempo_track;
    Mf_mf_writetrack = write_part;
    Mf_use_running_status = 1;
    mfmf_write(1, 1 + static_cast<std::int16_t>(std::size(parts)), static_cast<std::int16_t>(quarter), out);
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
