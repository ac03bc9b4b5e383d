// output.cpp: where the file goes. A regular file is made beside its name and takes the name
// only once it is complete, with the mode of the file it replaces (and its owner and group, as
// far as the user may set them). A symbolic link is followed to the file that it names, which
// is replaced; the link stays. A device, a FIFO, a terminal, a pipe and standard output are
// written in place, as midilist writes them, with no temporary file beside them and no rename;
// so is a descriptor named as the output (/dev/stdout, /dev/fd/3), as it stands. The input
// itself, under whatever name, is refused.
//
// The library's writer object writes the file to the output's descriptor. It learns a track
// chunk's length only at its end: a regular file and a block device take the chunk in place and
// its length written back; any other output gets each chunk whole at its end, held by the writer
// in memory up to a megabyte and beyond that in an anonymous temporary file. So the memory stays
// the same whatever the file's size, and the disk space is the largest chunk less a megabyte.
// A listing in a pipe cannot be read twice, which rules out a first pass that measures the chunks.
#include "files.h"
#include "listmidi.h"
#include <midilist/midifile.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

// ---- The output ----
enum class Way : std::uint8_t {
    none,      // not open yet
    replace,   // a regular file, made in a temporary file beside its name
    in_place,  // a descriptor written where it stands (standard output, a device, a pipe)
    given,     // a seekable stream of a test's or the fuzz target's, only flushed at the end
};
static Way way = Way::none;
static MfWriter* writer = nullptr;                // the file's writer, made once
static int file_fd = -1;                          // what the writer writes: the temporary file, or
                                                  // the descriptor written in place
static std::FILE* given_stream = nullptr;         // given: the caller's stream
static const char* output_name = "standard output";  // for the reports

// ---- Replacing a regular file ----
static std::string target_path;                   // the file to replace: the output, links followed
static bool temporary_unnamed = false;            // made with O_TMPFILE: nothing to remove, ever
static char temporary_path[4096];                 // a named temporary file beside the target, for as
                                                  // long as it exists; "" otherwise (signal handlers read it)

// ---- Descriptors written in place ----
static int closed_at_start = 0;                   // a bit (1 << fd) for each standard descriptor that
                                                  // was closed when the run began
static int cut_back_fd = -1;                      // a regular file given as a descriptor (standard output,
static off_t cut_back_to = -1;                    // /dev/fd/3): where listmidi began to write it; a
                                                  // failure cuts it back there (signal handlers read both)

// ---- The input ----
static struct stat input_status {};               // the input's file, which the output may not be

int output_claim_standard_descriptors() {
    closed_at_start = claim_standard_descriptors();
    return closed_at_start;
}

// ---- Signals ----

// Every signal whose default action ends the process. SIGKILL and SIGSTOP cannot be caught:
// for SIGKILL there is the unnamed temporary file, which no end of the process leaves behind.
static const int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                                     SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                     SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
static struct sigaction previous_actions[_NSIG];         // what each handled signal did before
static char broken_pipe_report[512];                    // the report of SIGPIPE, made ahead
static std::size_t broken_pipe_report_length = 0;

// Takes the temporary file's name with it, or cuts standard output back. unlink, ftruncate,
// write, sigaction and raise are safe in a handler.
static void clean_up_in_handler() {
    if (temporary_path[0] != '\0') ::unlink(temporary_path);
    if (cut_back_to >= 0 && ::ftruncate(cut_back_fd, cut_back_to) != 0) {}
}

// A broken pipe is an output that fails on write: a report and status 1. Any other signal
// ends the process as it would have without listmidi's handler, which is put back and the
// signal raised again (SA_NODEFER lets it through at once).
static void end_by_signal(int signal_number) {
    clean_up_in_handler();
    if (signal_number == SIGPIPE) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, nullptr);  // a standard error whose reader has gone too raises no second one
        if (::write(STDERR_FILENO, broken_pipe_report, broken_pipe_report_length) < 0) {}
        ::_exit(1);
    }
    ::sigaction(signal_number, &previous_actions[signal_number], nullptr);
    ::raise(signal_number);
}

// A signal that the run was started with ignored (a background job's SIGINT) stays ignored.
static void handle_signal(int signal_number) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
    if (previous.sa_handler == end_by_signal) return;  // handled already
    previous_actions[signal_number] = previous;
    struct sigaction action {};
    action.sa_handler = end_by_signal;
    action.sa_flags = SA_NODEFER;
    sigfillset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

// Where something must be cleaned up (a named temporary file, standard output to cut back),
// every ending signal does it first.
static void handle_ending_signals() {
    for (const int signal_number : ending_signals) handle_signal(signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) handle_signal(signal_number);
}

static void handle_broken_pipe() {
    const int length = std::snprintf(broken_pipe_report, sizeof broken_pipe_report, "listmidi: cannot write %s: %s\n",
                                     output_name, std::strerror(EPIPE));
    broken_pipe_report_length = length < 0 ? 0 : static_cast<std::size_t>(length) < sizeof broken_pipe_report ? static_cast<std::size_t>(length) : sizeof broken_pipe_report - 1;
    handle_signal(SIGPIPE);
}

// While a name is made or changed, no signal may come between: they wait until it is done.
static sigset_t blocked_mask;
static void block_signals() {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &blocked_mask);
}
static void unblock_signals() { ::sigprocmask(SIG_SETMASK, &blocked_mask, nullptr); }

// ---- Temporary files ----

// The folder of a path, where its temporary file goes so that the rename stays on one file
// system.
static std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a name stands for: symbolic links followed (at most 40, as the system does), a
// relative one from its link's folder. A name that leads nowhere is where a new file goes.
static std::string follow_links(const char* name) {
    std::string path = name;
    for (int links = 0; links < 40; ++links) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        char target[4096];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length < 0) return path;  // the stat that follows reports it
        if (static_cast<std::size_t>(length) == sizeof target) fail_with("cannot write %s: %s", name, std::strerror(ENAMETOOLONG));
        const std::string next(target, static_cast<std::size_t>(length));
        path = next[0] == '/' ? next : folder_of(path) + "/" + next;
    }
    fail_with("cannot write %s: %s", name, std::strerror(ELOOP));
}

static int make_temporary(const std::string& folder) {
#ifndef LISTMIDI_NAMED_TEMPORARY  // a build for the tests of the other way
    const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        temporary_unnamed = true;
        return unnamed;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;  // not a file system without it
#endif
    if (folder.size() + sizeof "/.listmidi-XXXXXX" > sizeof temporary_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    handle_ending_signals();
    block_signals();
    std::snprintf(temporary_path, sizeof temporary_path, "%s/.listmidi-XXXXXX", folder.c_str());
    const int fd = ::mkostemp(temporary_path, O_CLOEXEC);
    if (fd < 0) temporary_path[0] = '\0';
    unblock_signals();
    return fd;
}

// ---- Extended attributes ----

// The names of a file's extended attributes (each ends with a NUL), or none where the file
// system has none.
static std::vector<char> attribute_names(const char* path) {
    std::vector<char> names;
    for (;;) {
        const ssize_t size = ::listxattr(path, nullptr, 0);
        if (size <= 0) return {};
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::listxattr(path, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) return {};  // more names came meanwhile: ask again
    }
}

// An attribute's value; false, with errno set, when it cannot be read.
static bool attribute_value(const char* path, const char* name, std::vector<char>& value) {
    for (;;) {
        const ssize_t size = ::getxattr(path, name, nullptr, 0);
        if (size < 0) return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::getxattr(path, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

static bool fd_has_value(int fd, const char* name, const std::vector<char>& value) {
    std::vector<char> held(value.size() + 1);
    const ssize_t got = ::fgetxattr(fd, name, held.data(), held.size());
    return got >= 0 && static_cast<std::size_t>(got) == value.size() && std::memcmp(held.data(), value.data(), value.size()) == 0;
}

static constexpr char access_acl[] = "system.posix_acl_access";

// Every extended attribute of the replaced file goes to the new one, the access ACL among
// them; a value that the new file holds already (the security label that its folder gave it)
// is left as it is. An ACL that the new file took from its folder's default ACL, which the
// replaced one did not have, is taken away, so that nobody gains access by the replacement.
// Attributes that the user cannot see (trusted.* for all but root) cannot be copied. One that
// cannot be kept ends the run: the replaced file stays as it was, with all of its attributes,
// rather than lose one unseen.
static void keep_attributes(int fd) {
    const std::vector<char> names = attribute_names(target_path.c_str());
    bool had_acl = false;
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (std::strcmp(name, access_acl) == 0) had_acl = true;
        if (!attribute_value(target_path.c_str(), name, value)) {
            if (errno == ENODATA) continue;  // removed meanwhile
            fail_with("cannot keep the extended attribute %s of %s: %s", scan_quote(name, std::strlen(name), 64), output_name,
                      std::strerror(errno));
        }
        if (fd_has_value(fd, name, value)) continue;
        if (::fsetxattr(fd, name, value.data(), value.size(), 0) != 0)
            fail_with("cannot keep the extended attribute %s of %s: %s", scan_quote(name, std::strlen(name), 64), output_name,
                      std::strerror(errno));
    }
    if (!had_acl && ::fgetxattr(fd, access_acl, nullptr, 0) >= 0 && ::fremovexattr(fd, access_acl) != 0)
        fail_with("cannot take the folder's default ACL off the new %s: %s", output_name, std::strerror(errno));
}

// A new file gets the mode that the umask leaves of 0666; a replaced file keeps its own, and
// its owner and group where the user may give them (the owner first: a change of owner
// clears the set-user-ID bit that the mode then puts back).
static void open_temporary(const struct stat* replaced) {
    const std::string folder = folder_of(target_path);
    const int fd = make_temporary(folder);
    if (fd < 0) fail_with("cannot make a temporary file beside %s: %s", output_name, std::strerror(errno));
    way = Way::replace;
    mode_t mode = 0;
    if (replaced != nullptr) {
        if (::fchown(fd, replaced->st_uid, replaced->st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), replaced->st_gid) != 0) {}
        keep_attributes(fd);  // before the mode, which also sets the ACL's mask
        mode = replaced->st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) fail_with("cannot set the mode of the temporary file beside %s: %s", output_name, std::strerror(errno));
    file_fd = fd;
    mf_writer_to_fd(output_writer(), fd);
}

// ---- Outputs written in place ----

// A descriptor that the run was given or opened, written where it stands; the writer finds
// whether it can take its chunks in place or must hold them until their end.
static void write_in_place(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) fail_with("cannot write %s: %s", output_name, std::strerror(errno));
    const int flags = ::fcntl(fd, F_GETFL);
    const bool appends = flags != -1 && (flags & O_APPEND) != 0;
    // A regular file here is a descriptor that the run was given (standard output, or one
    // named as /dev/fd/N). It is cut back after a failure to where listmidi began, if that was
    // its end (> and >> in a shell); a file opened in the middle (1<>) is left as the failed
    // run left it, since what it held there is gone all the same.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (S_ISREG(status.st_mode) && (appends || at == status.st_size)) {
        cut_back_fd = fd;
        cut_back_to = status.st_size;
        handle_ending_signals();
    }
    way = Way::in_place;
    file_fd = fd;
    mf_writer_to_fd(output_writer(), fd);
}

// Refuses the file of the input as the output: the listing would be replaced by the file made
// from it, or the file appended to the listing that it is read from.
static void refuse_the_input(const struct stat& status) {
    if (same_regular_file(status, input_status)) fail_with("cannot write %s: it is the input itself", output_name);
}

// A descriptor that the run was given: standard output, or one named as the output. It must
// have been open when the run began, and open for writing.
static void open_descriptor(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    const bool closed = fd <= 2 && (closed_at_start & (1 << fd)) != 0;
    if (closed || flags == -1 || (flags & O_ACCMODE) == O_RDONLY) fail_with("cannot write %s: %s", output_name, std::strerror(EBADF));
    struct stat status {};
    if (::fstat(fd, &status) == 0) refuse_the_input(status);
    write_in_place(fd);
}

// A read-only file (no write permission for anyone) is refused even where the user could
// write it all the same, as root can; one that the user may not write is refused too.
void output_open(const char* name, int input_fd) {
    if (::fstat(input_fd, &input_status) != 0) input_status = {};
    if (name != nullptr) output_name = name;
    if (name != nullptr && name[0] == '\0') fail_with("cannot write an empty name: %s", std::strerror(ENOENT));
    handle_broken_pipe();
    if (name == nullptr) {
        open_descriptor(STDOUT_FILENO);
        return;
    }
    if (const int named = descriptor_named(name); named >= 0) {
        open_descriptor(named);
        return;
    }
    target_path = follow_links(name);
    struct stat status {};
    if (::stat(target_path.c_str(), &status) != 0) {
        if (errno != ENOENT) fail_with("cannot write %s: %s", name, std::strerror(errno));
        open_temporary(nullptr);
        return;
    }
    if (S_ISDIR(status.st_mode)) fail_with("cannot write %s: %s", name, std::strerror(EISDIR));
    if (S_ISREG(status.st_mode)) {
        refuse_the_input(status);
        if ((status.st_mode & 0222) == 0)
            fail_with("cannot write %s: it is read-only (mode %04o)", name, static_cast<unsigned>(status.st_mode & 07777));
        if (::faccessat(AT_FDCWD, target_path.c_str(), W_OK, AT_EACCESS) != 0)
            fail_with("cannot write %s: %s", name, std::strerror(errno));
        open_temporary(&status);
        return;
    }
    const int fd = ::open(target_path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);  // a FIFO waits for its reader
    if (fd < 0) fail_with("cannot write %s: %s", name, std::strerror(errno));
    write_in_place(fd);
}

void output_open_stream(std::FILE* given) {
    way = Way::given;
    given_stream = given;
    file_fd = -1;
    output_name = "the given stream";
    cut_back_to = -1;
    temporary_path[0] = '\0';
    mf_writer_to_file(output_writer(), given);
}

MfWriter* output_writer() {
    if (writer == nullptr) writer = mf_writer_new();
    if (writer == nullptr) fail_with("cannot write %s: %s", output_name, std::strerror(ENOMEM));
    mf_writer_running_status(writer, running_status ? 1 : 0);
    return writer;
}

#ifdef MIDILIST_FUZZ
void (*listmidi_writer_fail_hook)(const char* message) = nullptr;
#endif

// The writer's reason is the system's where a call of the system failed; the writing of the
// output itself is reported as any failed write is.
void output_failed() {
    const MfError error = mf_writer_error(writer);
#ifdef MIDILIST_FUZZ
    if (listmidi_writer_fail_hook != nullptr) listmidi_writer_fail_hook(error.message);
#endif
    const char* message = error.message != nullptr ? error.message : "no error";
    const bool writing = std::strcmp(message, "error writing") == 0 || std::strcmp(message, "error seeking during final stage of write") == 0;
    if (error.system_error == 0) fail_with("cannot write %s: %s", output_name, message);
    if (writing) fail_with("cannot write %s: %s", output_name, std::strerror(error.system_error));
    fail_with("cannot write %s: %s: %s", output_name, message, std::strerror(error.system_error));
}

// ---- The end ----

// The unnamed file gets a name beside its target, is closed (a late write error of the file
// system shows there), and the name takes the target's place. Signals wait meanwhile.
static void link_into_place() {
    const std::string folder = folder_of(target_path);
    char fd_path[64];
    std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", file_fd);
    block_signals();
    for (int attempt = 0;; ++attempt) {
        std::uint32_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != sizeof random) random = static_cast<std::uint32_t>(::getpid()) * 7919u + static_cast<std::uint32_t>(attempt);
        std::snprintf(temporary_path, sizeof temporary_path, "%s/.listmidi-%06x", folder.c_str(), random & 0xFFFFFF);
        // Through /proc any user may link it; AT_EMPTY_PATH needs a privilege, but no /proc.
        if (::linkat(AT_FDCWD, fd_path, AT_FDCWD, temporary_path, AT_SYMLINK_FOLLOW) == 0) break;
        if (errno == ENOENT && ::linkat(file_fd, "", AT_FDCWD, temporary_path, AT_EMPTY_PATH) == 0) break;
        if (errno != EEXIST || attempt == 100) {
            const int error_number = errno;
            temporary_path[0] = '\0';
            unblock_signals();
            fail_with("cannot give a name to the temporary file of %s: %s", output_name, std::strerror(error_number));
        }
    }
    const bool closed = ::close(file_fd) == 0;
    const int error_number = errno;
    file_fd = -1;
    if (!closed || std::rename(temporary_path, target_path.c_str()) != 0) {
        const int reason = closed ? errno : error_number;
        ::unlink(temporary_path);
        temporary_path[0] = '\0';
        unblock_signals();
        fail_with(closed ? "cannot replace %s: %s" : "cannot write %s: %s", output_name, std::strerror(reason));
    }
    temporary_path[0] = '\0';  // it is the output now
    unblock_signals();
}

static void rename_into_place() {
    const bool closed = ::close(file_fd) == 0;
    file_fd = -1;
    if (!closed) fail_with("cannot write %s: %s", output_name, std::strerror(errno));
    block_signals();
    if (std::rename(temporary_path, target_path.c_str()) != 0) {
        const int error_number = errno;
        unblock_signals();
        fail_with("cannot replace %s: %s", output_name, std::strerror(error_number));
    }
    temporary_path[0] = '\0';  // it is the output now
    unblock_signals();
}

void output_finish() {
    output_check(mf_writer_finish(output_writer()));  // every byte gone to the output, a given stream flushed
    switch (way) {
        case Way::none: case Way::given: break;
        case Way::replace: temporary_unnamed ? link_into_place() : rename_into_place(); break;
        case Way::in_place: {
            // A late write error of a file system (NFS, a full disk) shows at the close.
            const bool closed = ::close(file_fd) == 0;
            file_fd = -1;
            if (!closed) fail_with("cannot write %s: %s", output_name, std::strerror(errno));
            break;
        }
    }
    cut_back_to = -1;  // complete
    way = Way::none;
}

// Nothing that the writer holds is written any more: a new sink, or none, takes its place.
// Buffered bytes of a given stream are dropped, not written: the exit would flush them.
void output_discard() {
    if (writer != nullptr) mf_writer_to_function(writer, nullptr, nullptr);
    if (way == Way::given && given_stream != nullptr) __fpurge(given_stream);
    if (temporary_path[0] != '\0') ::unlink(temporary_path);
    temporary_path[0] = '\0';
    if (cut_back_to >= 0 && ::ftruncate(cut_back_fd, cut_back_to) != 0) {}
    cut_back_to = -1;
}
