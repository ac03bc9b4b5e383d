/* consumer.c: a C program outside the project that uses the installed library, whose header
 * is C99 as well as C++. It writes a one-track file with the hook interface's writer, reads it
 * back from the same stream with its reader, checks the events and their times; then does the
 * same with a writer object and a reader object, and a time map; and checks that the header's
 * version is that of the package it was found in (PACKAGE_VERSION, given by the build). */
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

/* The objects: a file written by a writer object to a stream, read back by a reader object from
 * another stream, each event's time in microseconds from a time map. */
static int objects(const char* path) {
    static const uint8_t on[] = {64, 90};
    static const uint8_t off[] = {64, 0};
    char got[256] = "";
    const char* expected = "header 0 1 96; track_start 0 0; tempo 0 0; note_on 0 0; note_off 48 300000; "
                           "end_of_track 48 300000; track_end 48 300000; ";
    MfWriter* writer = mf_writer_new();
    MfReader* reader = mf_reader_new();
    MfTimeMap* map = mf_time_map_new();
    FILE* file_out = fopen(path, "wb");
    MfEvent event;
    int status;
    if (writer == NULL || reader == NULL || map == NULL || file_out == NULL) return 0;
    mf_writer_to_file(writer, file_out);
    if (mf_writer_header(writer, 0, 1, 96) != MF_OK || mf_writer_track_start(writer) != MF_OK ||
        mf_writer_tempo_event(writer, 0, 600000) != MF_OK || mf_writer_channel_event(writer, 0, 0x90, 3, on, 2) != MF_OK ||
        mf_writer_channel_event(writer, 48, 0x80, 3, off, 2) != MF_OK || mf_writer_track_end(writer) != MF_OK ||
        mf_writer_finish(writer) != MF_OK || fclose(file_out) != 0) {
        fprintf(stderr, "consumer.c: the writer object: %s\n", mf_writer_error(writer).message);
        return 0;
    }
    mf_writer_free(writer);
    file_out = fopen(path, "rb");
    if (file_out == NULL) return 0;
    mf_reader_from_file(reader, file_out);
    while ((status = mf_reader_next(reader, &event)) == MF_EVENT) {
        char item[64];
        if (mf_time_map_event(map, &event) != MF_OK) return 0;
        if (event.kind == MF_HEADER)
            snprintf(item, sizeof item, "header %d %d %d; ", (int)event.value[0], (int)event.value[1], (int)event.value[2]);
        else
            snprintf(item, sizeof item, "%s %ld %lld; ", mf_kind_name(event.kind), (long)event.time,
                     (long long)mf_time_map_microseconds(map, event.time));
        if (strlen(got) + strlen(item) < sizeof got) strcat(got, item);
    }
    fclose(file_out);
    if (status != MF_END || strcmp(got, expected) != 0) {
        fprintf(stderr, "consumer.c: the reader object read (%d)\n  %s\nexpected\n  %s\n", status, got, expected);
        return 0;
    }
    mf_reader_free(reader);
    mf_time_map_free(map);
    printf("consumer.c: the objects: %s\n", got);
    return 1;
}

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
    return objects(argv[1]) ? 0 : 1;
}
