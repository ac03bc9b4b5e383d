// files.h: what midilist and listmidi do alike with the files they are named. A name such as
// /dev/stdout stands for a descriptor that the process already holds, and is written as that
// descriptor stands; and one file may go by many names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

// The descriptor that a name stands for, or -1 for the name of any other file. Such a name is
// a path whose folder is the process's own folder of descriptors (/proc/self/fd, /dev/fd,
// /proc/thread-self/fd, or /proc/PID/fd with the process's own PID) and whose last part is a
// descriptor's number, or a symbolic link that leads to one (/dev/stdout, /dev/stdin,
// /dev/stderr). Opened again, such a name would be a new open file of what the descriptor
// holds: written from its start even when the descriptor appends, truncated by O_TRUNC, and
// not opened at all when the descriptor is a socket. The descriptor need not be open.
int descriptor_named(const char* name);

// Whether two status blocks are of one regular file (the same device and inode), however it
// was named: through links, another spelling of its path, or a descriptor.
bool same_regular_file(const struct stat& a, const struct stat& b);

// Writes every byte, again where a write takes only some or a signal interrupts it: at the
// descriptor's own position, or (write_all_at) at an offset of the file. False when a write
// fails, errno telling why (EIO for a write that takes nothing).
bool write_all(int fd, const void* bytes, std::size_t count);
bool write_all_at(int fd, const void* bytes, std::size_t count, std::int64_t offset);

// An anonymous temporary file in $TMPDIR (or /tmp), gone with the process whatever ends it;
// -1 when none can be made, with errno set. Where the system has no O_TMPFILE, a file of a
// name that begins with the program's is made and removed at once.
int anonymous_file(const char* program);

// First of all in a run: standard input, output and error that the program was started with
// closed are opened on /dev/null, so that no file opened later takes their numbers (a
// temporary file on descriptor 1 would take the listing meant for standard output). Returns a
// bit for each that was closed: 1 << descriptor.
int claim_standard_descriptors();

