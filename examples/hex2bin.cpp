// hex2bin.cpp: turns a commented hex dump into bytes. Pairs of hex digits become bytes;
// blanks separate them, and "#" starts a comment that runs to the end of the line.
#include <cctype>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hex2bin dump.hex out.bin\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "r");
    std::FILE* out = std::fopen(argv[2], "wb");
    if (in == nullptr || out == nullptr) {
        std::perror("hex2bin");
        return 1;
    }
    int high = -1;
    for (int c; (c = std::fgetc(in)) != EOF;) {
        if (c == '#') {
            while (c != '\n' && c != EOF) c = std::fgetc(in);
            continue;
        }
        if (std::isspace(c)) continue;
        if (!std::isxdigit(c)) {
            std::fprintf(stderr, "hex2bin: not a hex digit: %c\n", c);
            return 1;
        }
        const int digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            std::fputc(high * 16 + digit, out);
            high = -1;
        }
    }
    if (high >= 0) {
        std::fprintf(stderr, "hex2bin: odd number of hex digits\n");
        return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
