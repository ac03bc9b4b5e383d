/* reader_object.c: a reader object on its own, from a file source (a descriptor, read in
   blocks), with no work per event: every item is pulled and passed over. The floor of any
   program built on the objects, beside the reader alone, the floor of one built on the hooks. */
#include <midilist/midifile.h>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) return 1;
    MfReader* reader = mf_reader_new();
    if (reader == NULL) return 1;
    mf_reader_from_fd(reader, fd);
    MfEvent event;
    int status;
    while ((status = mf_reader_next(reader, &event)) == MF_EVENT) {
    }
    mf_reader_free(reader);
    close(fd);
    return status == MF_END ? 0 : 1;
}
