// consumer.cpp: a program outside the project that uses the installed library. It writes a
// one-track file with the hook interface's writer, reads it back from the same stream with its
// reader, and checks the events and their times; then reads it once more with a reader object
// held by the owning handle of <midilist/midifile.hpp>. Built with the compiler's own default
// language version.
#include <midilist/midifile.h>
#include <midilist/midifile.hpp>

#include <cstdio>
#include <string>

static std::FILE* file = nullptr;  // written, then read, through the same stream
static std::string heard;          // what the reader reported, one item per hook call

static std::int16_t put(std::int16_t byte) { return std::fputc(byte, file) == EOF ? std::int16_t{-1} : byte; }

static std::int16_t get() {
    const int c = std::fgetc(file);
    return c == EOF ? std::int16_t{-1} : static_cast<std::int16_t>(c);
}

static void hear(const std::string& item) { heard += item + " @" + std::to_string(Mf_current_time) + "; "; }

static void write_track(std::int16_t) {
    const std::uint8_t on[] = {60, 100};
    const std::uint8_t off[] = {60, 0};
    mf_write_tempo_event(0, 500000);
    mf_write_channel_event(0, 0x90, 0, on, 2);
    mf_write_channel_event(96, 0x90, 0, off, 2);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer out.mid\n");
        return 2;
    }
    file = std::fopen(argv[1], "wb+");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    Mf_on_error = [](const char* message) { std::fprintf(stderr, "consumer: %s\n", message); };
    Mf_putc = put;
    Mf_mf_writetrack = write_track;
    Mf_use_running_status = 1;
    mfmf_write(0, 1, 96, file);

    std::rewind(file);
    Mf_getc = get;
    Mf_on_header = [](std::int16_t f, std::int16_t n, std::int16_t d) {
        heard += "header " + std::to_string(f) + " " + std::to_string(n) + " " + std::to_string(d) + "; ";
    };
    Mf_on_tempo = [](std::int32_t tempo) { hear("tempo " + std::to_string(tempo)); };
    Mf_on_note_on = [](std::int16_t c, std::int16_t k, std::int16_t v) {
        hear("note_on " + std::to_string(c) + " " + std::to_string(k) + " " + std::to_string(v));
    };
    Mf_on_end_of_track = [] { hear("end_of_track"); };
    mfread();

    const std::string expected =
        "header 0 1 96; tempo 500000 @0; note_on 0 60 100 @0; note_on 0 60 0 @96; end_of_track @96; ";
    if (std::fclose(file) != 0 || heard != expected) {
        std::fprintf(stderr, "consumer: read back\n  %s\nexpected\n  %s\n", heard.c_str(), expected.c_str());
        return 1;
    }
    std::printf("consumer: %s\n", heard.c_str());

    // The same file through a reader object: its events, and the End of Track the writer added.
    const mf::Reader reader = mf::make_reader();
    std::FILE* again = std::fopen(argv[1], "rb");
    if (!reader || again == nullptr) return 1;
    mf_reader_from_file(reader.get(), again);
    std::string kinds;
    MfEvent event;
    int status;
    while ((status = mf_reader_next(reader.get(), &event)) == MF_EVENT) kinds += std::string(mf_kind_name(event.kind)) + " ";
    std::fclose(again);
    const std::string expected_kinds = "header track_start tempo note_on note_on end_of_track track_end ";
    if (status != MF_END || kinds != expected_kinds) {
        std::fprintf(stderr, "consumer: the reader object read\n  %s\nexpected\n  %s\n", kinds.c_str(), expected_kinds.c_str());
        return 1;
    }
    std::printf("consumer: the reader object: %s\n", kinds.c_str());
    return 0;
}
