/* hook_loop.c: the floor of a reader that takes every byte through a hook: reads a file into a
   64 KB buffer and hands each byte to the loop through a function pointer, as a byte hook is
   called, doing nothing with the bytes but sum them. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static unsigned char buffer[1 << 16];
static const unsigned char* next = buffer;
static const unsigned char* limit = buffer;
static int input = -1;

static short next_byte(void) {
    if (next == limit) {
        const ssize_t got = read(input, buffer, sizeof buffer);
        if (got <= 0) return -1;
        next = buffer;
        limit = buffer + got;
    }
    return *next++;
}

/* volatile: loaded for every byte, and never seen through, as a hook table's entry is. */
short (*volatile get_byte)(void) = next_byte;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    input = open(argv[1], O_RDONLY);
    if (input < 0) return 1;
    unsigned long sum = 0;
    short c;
    while ((c = get_byte()) != -1) sum += (unsigned long)c;
    printf("%lu\n", sum);
    return 0;
}
