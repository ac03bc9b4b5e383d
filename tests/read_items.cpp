// read_items.cpp: every item that a reader object gives of each file named, one line each with
// every field of the event and where the reader stands after it, then how the reading ended
// (the error's message, report, offset, track and errno). Built twice, against the library
// (read_items) and against the library without its fast ways (read_items_plain, reader_fast.h),
// so that a test can hold the two equal; every way of reading takes other paths through them.
//
// usage: read_items WAY FILE...   where WAY is one of
//   memory, memory-merged   mf_reader_next on the file in memory, sysex messages apart or joined
//   fd-256, fd-1000         from a descriptor in blocks of 256 or 1000 bytes: windows cut by blocks
//   file                    from a FILE*
//   skim, skim-256          mf_reader_skim, from memory and in blocks of 256 bytes
//   tracks-256              a reader at each track chunk, as midilist -a places them: from the
//                           offset of the chunk, in blocks of 256 bytes, with the tracks left,
//                           to the end of that track
#include <midilist/midifile.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// FNV-1a of a payload: the line stays short, and any byte that differs shows.
std::uint64_t payload_hash(const MfEvent& e) {
    std::uint64_t hash = 14695981039346656037u;
    for (std::int32_t i = 0; i < e.length && e.bytes != nullptr; ++i) hash = (hash ^ e.bytes[i]) * 1099511628211u;
    return hash;
}

void print_item(const MfEvent& e, std::int64_t standing) {
    std::printf("%d %d %d %d %d %d %d %d %d %d %d %d %d %d %016" PRIx64 " %" PRId64 " %" PRId64 "\n", e.kind, e.track, e.time,
                e.status, e.type, e.channel, e.data[0], e.data[1], e.value[0], e.value[1], e.value[2], e.value[3], e.value[4],
                e.length, payload_hash(e), e.offset, standing);
}

void print_end(MfReader* r, int status) {
    if (status == MF_END) {
        std::printf("end %" PRId64 "\n", mf_reader_offset(r));
        return;
    }
    const MfError error = mf_reader_error(r);
    std::printf("error %s | %s | %" PRId64 " %d %d\n", error.message != nullptr ? error.message : "(none)",
                error.report != nullptr ? error.report : "(none)", error.offset, error.track, error.system_error);
}

// Reads to the end (and once more, which must end again), or with one_track to the end of
// the first track.
void read_all(MfReader* r, bool skim, bool one_track = false) {
    MfEvent e;
    int status = MF_EVENT;
    while ((status = skim ? mf_reader_skim(r, &e) : mf_reader_next(r, &e)) == MF_EVENT) {
        print_item(e, mf_reader_offset(r));
        if (one_track && e.kind == MF_TRACK_END) return;
    }
    print_end(r, status);
    print_end(r, mf_reader_next(r, &e));
}

std::string read_file(const char* path) {
    std::string bytes;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return bytes;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
    std::fclose(f);
    return bytes;
}

bool read_one(const std::string& way, const char* path) {
    MfReader* r = mf_reader_new();
    if (r == nullptr) return false;
    const std::string bytes = read_file(path);
    if (way == "memory" || way == "memory-merged" || way == "skim") {
        mf_reader_merge_sysex(r, way == "memory-merged" ? 1 : 0);
        mf_reader_from_memory(r, bytes.data(), bytes.size());
        read_all(r, way == "skim");
    } else if (way == "fd-256" || way == "fd-1000" || way == "skim-256") {
        const int fd = open(path, O_RDONLY);
        if (fd < 0) return false;
        mf_reader_block_size(r, way == "fd-1000" ? 1000 : 256);
        mf_reader_from_fd(r, fd);
        read_all(r, way == "skim-256");
        close(fd);
    } else if (way == "file") {
        std::FILE* f = std::fopen(path, "rb");
        if (f == nullptr) return false;
        mf_reader_from_file(r, f);
        read_all(r, false);
        std::fclose(f);
    } else if (way == "tracks-256") {
        mf_reader_from_memory(r, bytes.data(), bytes.size());
        MfEvent e;
        int status = MF_EVENT;
        std::vector<std::int64_t> starts;
        std::int16_t tracks = 0;
        while ((status = mf_reader_skim(r, &e)) == MF_EVENT) {
            if (e.kind == MF_HEADER) tracks = static_cast<std::int16_t>(e.value[1]);
            if (e.kind == MF_TRACK_START) starts.push_back(e.offset);
        }
        const int fd = open(path, O_RDONLY);
        if (fd < 0) return false;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            std::printf("track %zu\n", i);
            mf_reader_block_size(r, 256);
            mf_reader_from_fd_at(r, fd, starts[i]);
            mf_reader_start_at_track(r, static_cast<std::int32_t>(i));
            mf_reader_tracks_left(r, static_cast<std::int16_t>(tracks - static_cast<std::int16_t>(i)));
            read_all(r, false, true);
        }
        close(fd);
    } else {
        std::fprintf(stderr, "read_items: no way %s\n", way.c_str());
        mf_reader_free(r);
        return false;
    }
    mf_reader_free(r);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: read_items WAY FILE...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        std::printf("file %s\n", argv[i]);
        if (!read_one(argv[1], argv[i])) {
            std::fprintf(stderr, "read_items: cannot read %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
