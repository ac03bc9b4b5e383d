/* consumer.c: a C program outside the project that uses the installed library, whose header
 * is C99 as well as C++. It writes a one-track file with the writer, reads it back from the
 * same stream with the reader, checks the events and their times, and checks that the
 * header's version is that of the package it was found in (PACKAGE_VERSION, given by the
 * build). */
#include <midilist/midifile.h>

#include <stdio.h>
#include <string.h>

#ifndef PACKAGE_VERSION
#error "build with -DPACKAGE_VERSION=\"x.y.z\", the version of the package found"
#endif

static FILE* file = NULL; /* written, then read, through the same stream */
static char heard[512];   /* what the reader reported, one item per hook call */

/* Adds one item of what the reader reported, with the time of its event. */
static void hear(const char* item) {
    char line[80];
    snprintf(line, sizeof line, "%s @%ld; ", item, (long)Mf_current_time);
    if (strlen(heard) + strlen(line) < sizeof heard) strcat(heard, line);
}

static int16_t put(int16_t byte) { return fputc(byte, file) == EOF ? (int16_t)-1 : byte; }

static int16_t get(void) {
    const int c = fgetc(file);
    return c == EOF ? (int16_t)-1 : (int16_t)c;
}

static void report(const char* message) { fprintf(stderr, "consumer.c: %s\n", message); }

static void write_track(int16_t track) {
    static const uint8_t on[] = {64, 90};
    static const uint8_t off[] = {64, 0};
    static const uint8_t name[] = {'C'};
    (void)track;
    mf_write_meta_event(0, 0x03, name, sizeof name);
    mf_write_channel_event(0, 0x90, 9, on, 2);
    mf_write_channel_event(48, 0x80, 9, off, 2);
}

static void header(int16_t format, int16_t ntracks, int16_t division) {
    char item[48];
    snprintf(item, sizeof item, "header %d %d %d", format, ntracks, division);
    hear(item);
}

static void text(int16_t type, int32_t length, const uint8_t* bytes) {
    char item[48];
    snprintf(item, sizeof item, "text %d \"%.*s\"", type, (int)length, (const char*)bytes);
    hear(item);
}

static void note(const char* kind, int16_t channel, int16_t key, int16_t velocity) {
    char item[48];
    snprintf(item, sizeof item, "%s %d %d %d", kind, channel, key, velocity);
    hear(item);
}

static void note_on(int16_t channel, int16_t key, int16_t velocity) { note("note_on", channel, key, velocity); }
static void note_off(int16_t channel, int16_t key, int16_t velocity) { note("note_off", channel, key, velocity); }
static void end_of_track(void) { hear("end_of_track"); }

int main(int argc, char** argv) {
    char version[32];
    const char* expected =
        "header 0 1 96 @0; text 3 \"C\" @0; note_on 9 64 90 @0; note_off 9 64 0 @48; end_of_track @48; ";
    snprintf(version, sizeof version, "%d.%d.%d", MF_VERSION_MAJOR, MF_VERSION_MINOR, MF_VERSION_PATCH);
    if (strcmp(version, PACKAGE_VERSION) != 0 || MF_VERSION != MF_VERSION_MAJOR * 10000 + MF_VERSION_MINOR * 100 + MF_VERSION_PATCH) {
        fprintf(stderr, "consumer.c: the header says version %s (%d), the package %s\n", version, MF_VERSION, PACKAGE_VERSION);
        return 1;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: consumer_c out.mid\n");
        return 2;
    }
    file = fopen(argv[1], "wb+");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    Mf_on_error = report;
    Mf_putc = put;
    Mf_mf_writetrack = write_track;
    mfmf_write(0, 1, 96, file);

    rewind(file);
    Mf_getc = get;
    Mf_on_header = header;
    Mf_on_text = text;
    Mf_on_note_on = note_on;
    Mf_on_note_off = note_off;
    Mf_on_end_of_track = end_of_track;
    mfread();
    if (fclose(file) != 0 || strcmp(heard, expected) != 0) {
        fprintf(stderr, "consumer.c: read back\n  %s\nexpected\n  %s\n", heard, expected);
        return 1;
    }
    printf("consumer.c: library %s: %s\n", version, heard);
    return 0;
}
