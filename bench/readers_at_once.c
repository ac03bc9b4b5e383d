/* readers_at_once.c: reader objects open at once, one on each file named, each on a descriptor
   of its own, pulled in turn one item at a time until every one has ended. Prints the items
   read, the readers that failed, and the memory that the readers held at most, all together. */
#include <midilist/midifile.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const int count = argc - 1;
    MfReader** readers = calloc((size_t)(count > 0 ? count : 1), sizeof *readers);
    int* fds = calloc((size_t)(count > 0 ? count : 1), sizeof *fds);
    if (readers == NULL || fds == NULL) return 1;
    for (int i = 0; i < count; ++i) {
        fds[i] = open(argv[i + 1], O_RDONLY);
        readers[i] = mf_reader_new();
        if (fds[i] < 0 || readers[i] == NULL) return 1;
        mf_reader_from_fd(readers[i], fds[i]);
    }
    long items = 0, failed = 0;
    size_t most = 0;
    for (int open_readers = count; open_readers > 0;) {
        size_t held = 0;
        for (int i = 0; i < count; ++i) {
            if (readers[i] == NULL) continue;
            MfEvent event;
            const int status = mf_reader_next(readers[i], &event);
            held += mf_reader_memory(readers[i]);
            if (status == MF_EVENT) {
                ++items;
                continue;
            }
            if (status == MF_ERROR) ++failed;
            mf_reader_free(readers[i]);
            readers[i] = NULL;
            close(fds[i]);
            --open_readers;
        }
        if (held > most) most = held;
    }
    printf("%d readers, %ld items, %ld failed, %zu bytes held at most\n", count, items, failed, most);
    free(readers);
    free(fds);
    return 0;
}
