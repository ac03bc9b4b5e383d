// reader_alone.cpp: the library's reader on its own: a byte source like midilist's (a 64 KB
// buffer filled by read()) and no event hooks, so that every event is decoded and passed
// over. It is the floor of any program built on the reader.
#include <midilist/midifile.h>

#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

static std::uint8_t buffer[1 << 16];
static const std::uint8_t* next = buffer;
static const std::uint8_t* limit = buffer;
static int input = -1;

static std::int16_t next_byte() {
    if (next == limit) {
        const ssize_t got = ::read(input, buffer, sizeof buffer);
        if (got <= 0) return -1;
        next = buffer;
        limit = buffer + got;
    }
    return *next++;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    input = ::open(argv[1], O_RDONLY);
    if (input < 0) return 1;
    Mf_getc = next_byte;
    mfread();
    return 0;
}
