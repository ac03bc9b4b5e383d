// write_example.cpp: writes the example files that the README lists with the library's writer.
// The example: a format-1 file of three tracks, a tempo track (name, time and key signature,
// tempo), then the opening phrase of the "Ode to Joy" on a piano over a bass line, 96 ticks a
// quarter note. Two more songs are made from it for the README's one-liners: "second", a
// second version that slows down in its last bar and ends on the tonic; "drums", the
// example with a drum part in two tracks, a crash cymbal in bar 3 and a kit from bar 2, so
// that the first drum note in the file's order is not the first in time; and "meter", the
// example whose last bar is written as two bars of 2/4, a change of meter in the tempo track
// that the measures of -b count the later tracks from.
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

// The second version's melody: the same, but the last note is the tonic.
static constexpr Note melody_on_the_tonic[] = {
    {64, quarter}, {64, quarter}, {65, quarter}, {67, quarter},
    {67, quarter}, {65, quarter}, {64, quarter}, {62, quarter},
    {60, quarter}, {60, quarter}, {62, quarter}, {64, quarter},
    {64, quarter * 3 / 2}, {62, quarter / 2}, {60, quarter * 2},         // E. D C
};

static constexpr Note bass[] = {
    {48, quarter * 4}, {43, quarter * 4}, {48, quarter * 4}, {43, quarter * 4},  // C G C G, a bar each
};

// Drums on channel 10 (keys of the General MIDI drums); a key of 0 is a rest.
static constexpr Note crash[] = {{0, quarter * 8}, {49, quarter}};  // bar 3, beat 1
static constexpr Note kit[] = {
    {0, quarter * 4},                                                   // bar 1: none yet
    {36, quarter}, {38, quarter}, {36, quarter}, {38, quarter},         // bass drum, snare, ...
    {36, quarter}, {38, quarter}, {36, quarter}, {38, quarter},
    {36, quarter}, {38, quarter}, {36, quarter}, {38, quarter},
};

struct Part {
    const char* name;
    std::uint8_t program;  // General MIDI program, from 0
    std::int16_t channel;  // 0..15
    std::uint8_t velocity;
    const Note* notes;
    std::size_t count;
};

static constexpr Part example_parts[] = {
    {"Piano", 0, 0, 80, melody, std::size(melody)},
    {"Bass", 32, 1, 70, bass, std::size(bass)},  // 32: acoustic bass
};
static constexpr Part second_parts[] = {
    {"Piano", 0, 0, 80, melody_on_the_tonic, std::size(melody_on_the_tonic)},
    {"Bass", 32, 1, 70, bass, std::size(bass)},
};
static constexpr Part drums_parts[] = {
    {"Piano", 0, 0, 80, melody, std::size(melody)},
    {"Bass", 32, 1, 70, bass, std::size(bass)},
    {"Crash", 0, 9, 110, crash, std::size(crash)},
    {"Kit", 0, 9, 100, kit, std::size(kit)},
};

struct Song {
    const char* version;  // the argument that chooses it; the example: none
    const Part* parts;
    std::size_t count;
    std::uint32_t slower_at;    // the tick of a tempo of 80 a minute; 0: none
    std::uint32_t two_four_at;  // the tick of a time signature of 2/4; 0: none
};

static constexpr Song songs[] = {
    {"", example_parts, std::size(example_parts), 0, 0},
    {"second", second_parts, std::size(second_parts), quarter * 12, 0},  // bar 4
    {"drums", drums_parts, std::size(drums_parts), 0, 0},
    {"meter", example_parts, std::size(example_parts), 0, quarter * 12},  // bar 4
};

static const Song* song = &songs[0];  // the one being written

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
    // Each is a delta time from the tempo at 0, so a song has one of the two at most.
    if (song->slower_at != 0) mf_write_tempo_event(song->slower_at, 750000);
    static constexpr std::uint8_t two_four[] = {2, 2, 24, 8};  // 2/4, a click a quarter note
    if (song->two_four_at != 0) mf_write_meta_event(song->two_four_at, 0x58, two_four, sizeof two_four);
}

// Each note is a note on and, when it has sounded, a note on with velocity 0, which running
// status shortens to its two data bytes. A drum sounds for an eighth note, and a rest only
// moves the next note on. Drums take no program.
static void write_part(std::int16_t track) {
    const Part& part = song->parts[track];
    write_track_name(part.name);
    const bool drums = part.channel == 9;
    if (!drums) mf_write_channel_event(0, 0xC0, part.channel, &part.program, 1);
    std::uint32_t rest = 0;
    for (std::size_t i = 0; i < part.count; ++i) {
        const Note& note = part.notes[i];
        if (note.key == 0) {
            rest += note.ticks;
            continue;
        }
        const std::uint32_t sounding = drums ? quarter / 2 : note.ticks;
        const std::uint8_t on[] = {note.key, part.velocity};
        const std::uint8_t off[] = {note.key, 0};
        mf_write_channel_event(rest, 0x90, part.channel, on, 2);
        mf_write_channel_event(sounding, 0x90, part.channel, off, 2);
        rest = note.ticks - sounding;
    }
}

int main(int argc, char** argv) {
    song = nullptr;
    for (const Song& s : songs)
        if (std::strcmp(argc == 3 ? argv[2] : "", s.version) == 0) song = &s;
    if ((argc != 2 && argc != 3) || song == nullptr) {
        std::fprintf(stderr, "usage: write_example out.mid [second|drums|meter]\n");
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
    mfmf_write(1, 1 + static_cast<std::int16_t>(song->count), static_cast<std::int16_t>(quarter), out);
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
