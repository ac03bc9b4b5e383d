/* getc_loop.c: the floor of any byte-by-byte reader: reads a file with getc_unlocked and
   does nothing with the bytes but sum them. */
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    FILE* f = fopen(argv[1], "rb");
    if (f == NULL) return 1;
    unsigned long sum = 0;
    int c;
    while ((c = getc_unlocked(f)) != EOF) sum += (unsigned long)c;
    printf("%lu\n", sum);
    return 0;
}
