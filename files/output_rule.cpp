// output_rule.cpp: the output of a run, opened, refused, written and put in place by one rule (see
// output_rule.h). A replaced file is reached through a descriptor of its folder, so that no name
// that changes meanwhile moves the temporary file or the rename elsewhere.
#include "output_rule.h"

#include "files.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

// ---- The output ----
static OutputWay way = OutputWay::none;
static int output_fd = -1;                 // where the bytes go: the temporary file, or the descriptor
static int folder_fd = -1;                 // replace: the target's folder (O_PATH)
static char target_name[NAME_MAX + 1];     // replace: the target's last part, in that folder
static bool replacing_a_file = false;      // replace: the target exists (replaced_status is its)
static struct stat replaced_status {};
static bool temporary_unnamed = false;     // made with O_TMPFILE: nothing to remove, ever
static const char* program_name = "output";

// ---- What the signal handlers read ----
static char temporary_name[NAME_MAX + 1];  // a named temporary file in the folder, for as long as it
                                           // exists; "" otherwise
static int cut_back_fd = -1;               // a regular file written in place from its end, and
static off_t cut_back_to = -1;             // where it ended: a failure cuts it back there
static char broken_pipe_line[512];         // the report of SIGPIPE; "" for none
static std::size_t broken_pipe_length = 0;

static OutputReport fault(OutputFault kind, int error_number = 0) {
    OutputReport report{};
    report.fault = kind;
    report.error = error_number;
    return report;
}

static constexpr OutputReport no_fault{};

const char* output_reason(const OutputReport& report) { return std::strerror(report.error); }

OutputWay output_way() { return way; }
int output_descriptor() { return output_fd; }
bool output_pending() { return way == OutputWay::replace || cut_back_to >= 0; }

// ---- Signals ----

// Every signal whose default action ends the process. SIGKILL and SIGSTOP cannot be caught:
// for SIGKILL there is the unnamed temporary file, which no end of the process leaves behind.
static const int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                                     SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                     SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
static struct sigaction previous_actions[_NSIG];  // what each handled signal did before

// unlinkat, ftruncate, write, sigaction and raise are safe in a handler.
static void clean_up_in_handler() {
    if (temporary_name[0] != '\0') ::unlinkat(folder_fd, temporary_name, 0);
    if (cut_back_to >= 0 && ::ftruncate(cut_back_fd, cut_back_to) != 0) {}
}

// A broken pipe with a report is an output that fails on write: the report and status 1. Any
// other signal ends the process as it would have without the handler, which is put back and
// the signal raised again (SA_NODEFER lets it through at once).
static void end_by_signal(int signal_number) {
    clean_up_in_handler();
    if (signal_number == SIGPIPE && broken_pipe_length > 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, nullptr);  // a standard error whose reader has gone too raises no second one
        if (::write(STDERR_FILENO, broken_pipe_line, broken_pipe_length) < 0) {}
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

// Where something must be cleaned up (a named temporary file, a file to cut back), every
// ending signal does it first.
static void handle_ending_signals() {
    for (const int signal_number : ending_signals) handle_signal(signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) handle_signal(signal_number);
}

void output_report_broken_pipe(const char* line) {
    const std::size_t length = std::strlen(line);
    broken_pipe_length = length < sizeof broken_pipe_line ? length : sizeof broken_pipe_line - 1;
    std::memcpy(broken_pipe_line, line, broken_pipe_length);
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

// ---- Names ----

static std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string last_part_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The kernel's rule for links in sticky folders (fs.protected_symlinks), kept whether or not
// the system has it on: a link in a sticky folder that anyone may write is followed only by
// its owner, or when it belongs to the folder's owner. Such a link may have been planted by
// another user to turn a replacement into a write of the victim's file.
static bool link_is_protected(const std::string& link, const struct stat& link_status) {
    struct stat folder {};
    if (::stat(folder_of(link).c_str(), &folder) != 0) return false;
    const bool sticky_and_open = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return sticky_and_open && link_status.st_uid != ::geteuid() && link_status.st_uid != folder.st_uid;
}

// The path that a name leads to: its symbolic links followed (at most 40, as the system does),
// a relative one from its link's folder; a name that leads nowhere is where a new file goes.
static OutputReport follow_links(const char* name, std::string& path) {
    path = name;
    for (int links = 0; links <= 40; ++links) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return no_fault;
        if (link_is_protected(path, status)) return fault(OutputFault::protected_link, EACCES);
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length < 0) return fault(OutputFault::unreachable, errno);
        if (static_cast<std::size_t>(length) == sizeof target) return fault(OutputFault::unreachable, ENAMETOOLONG);
        const std::string next(target, static_cast<std::size_t>(length));
        path = next[0] == '/' ? next : folder_of(path) + "/" + next;
    }
    return fault(OutputFault::unreachable, ELOOP);
}

// ---- The refusals ----

static bool begins_midi_file(const char* head, ssize_t length) {
    if (length >= 4 && std::memcmp(head, "MThd", 4) == 0) return true;
    return length >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "RMID", 4) == 0;
}

// Whether the regular file of `status`, at `path` from `at`, holds a MIDI file ("MThd", or an
// RMID file's "RIFF", a length, "RMID"). It is read through a descriptor of its own (the
// output's may be write-only), opened without blocking in case the name has become a FIFO
// meanwhile; a name that now leads to another file counts as one, to be safe. A file that
// cannot be read (write-only) cannot be told, and is written as any other.
static bool holds_midi_file(int at, const char* path, const struct stat& status) {
    const int fd = ::openat(at, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat read_status {};
    char head[12] = {};
    const bool same = ::fstat(fd, &read_status) == 0 && read_status.st_dev == status.st_dev && read_status.st_ino == status.st_ino;
    const bool midi = !same || begins_midi_file(head, ::pread(fd, head, sizeof head, 0));
    ::close(fd);
    return midi;
}

static bool is_input(const struct stat& status, const OutputRules& rules) {
    return rules.input != nullptr && same_regular_file(status, *rules.input);
}

// ---- Written in place ----

// A descriptor written where it stands. A regular file here is one that the run was given
// (standard output, or one named as /dev/fd/N). It is cut back after a failure to where the
// run began, if that was its end (> and >> in a shell); a file opened in the middle (1<>) is
// left as the failed run left it, since what it held there is gone all the same.
static void write_in_place(int fd) {
    struct stat status {};
    const int flags = ::fcntl(fd, F_GETFL);
    const bool appends = flags != -1 && (flags & O_APPEND) != 0;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (appends || at == status.st_size) {
            cut_back_fd = fd;
            cut_back_to = status.st_size;
            handle_ending_signals();
        }
    }
    way = OutputWay::in_place;
    output_fd = fd;
}

// A descriptor that the run was given: standard output, or one named as the output. It must
// have been open when the run began, and open for writing; a regular file is refused on the
// grounds of a named one, read again through /proc.
static OutputReport open_descriptor(int fd, const OutputRules& rules) {
    const int flags = ::fcntl(fd, F_GETFL);
    const bool closed = fd <= 2 && (rules.closed_at_start & (1 << fd)) != 0;
    if (closed || flags == -1 || (flags & O_ACCMODE) == O_RDONLY) return fault(OutputFault::closed, EBADF);
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        if (is_input(status, rules)) return fault(OutputFault::the_input);
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        if (rules.refuse_midi_files && holds_midi_file(AT_FDCWD, path, status)) return fault(OutputFault::midi_file);
    }
    write_in_place(fd);
    return no_fault;
}

// ---- Replaced ----

static int make_named_temporary() {
    handle_ending_signals();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint32_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != sizeof random)
            random = static_cast<std::uint32_t>(::getpid()) * 7919u + static_cast<std::uint32_t>(attempt);
        block_signals();
        std::snprintf(temporary_name, sizeof temporary_name, ".%.32s-%06x", program_name, random & 0xFFFFFF);
        // O_EXCL with O_NOFOLLOW: nothing planted at the name is ever opened.
        const int fd = ::openat(folder_fd, temporary_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const int error_number = errno;
        if (fd < 0) temporary_name[0] = '\0';
        unblock_signals();
        if (fd >= 0) return fd;
        if (error_number != EEXIST) {
            errno = error_number;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

static int make_temporary(bool named) {
    if (!named) {
        const int unnamed = ::openat(folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (unnamed >= 0) {
            temporary_unnamed = true;
            return unnamed;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;  // not a file system without it
    }
    temporary_unnamed = false;
    return make_named_temporary();
}

// The names of the target's extended attributes (each ends with a NUL), or none where the
// file system has none. It is read through /proc's link to its folder, so as the target.
static std::string target_path() {
    char path[64 + NAME_MAX];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", folder_fd, target_name);
    return path;
}

static std::vector<char> attribute_names(const char* path) {
    std::vector<char> names;
    for (;;) {
        const ssize_t size = ::llistxattr(path, nullptr, 0);
        if (size <= 0) return {};
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::llistxattr(path, names.data(), names.size());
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
        const ssize_t size = ::lgetxattr(path, name, nullptr, 0);
        if (size < 0) return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::lgetxattr(path, name, value.data(), value.size());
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

static OutputReport attribute_fault(const char* name, int error_number) {
    OutputReport report = fault(OutputFault::attribute, error_number);
    std::snprintf(report.attribute, sizeof report.attribute, "%s", name);
    return report;
}

// Every extended attribute of the replaced file goes to the new one, the access ACL among
// them; a value that the new file holds already (the security label that its folder gave it)
// is left as it is. An ACL that the new file took from its folder's default ACL, which the
// replaced one did not have, is taken away, so that nobody gains access by the replacement.
// Attributes that the user cannot see (trusted.* for all but root) cannot be copied. One that
// cannot be kept is a fault: the replaced file stays as it was, with all of its attributes,
// rather than lose one unseen.
static OutputReport keep_attributes(int fd) {
    const std::string path = target_path();
    const std::vector<char> names = attribute_names(path.c_str());
    bool had_acl = false;
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (std::strcmp(name, access_acl) == 0) had_acl = true;
        if (!attribute_value(path.c_str(), name, value)) {
            if (errno == ENODATA) continue;  // removed meanwhile
            return attribute_fault(name, errno);
        }
        if (fd_has_value(fd, name, value)) continue;
        if (::fsetxattr(fd, name, value.data(), value.size(), 0) != 0) return attribute_fault(name, errno);
    }
    if (!had_acl && ::fgetxattr(fd, access_acl, nullptr, 0) >= 0 && ::fremovexattr(fd, access_acl) != 0)
        return fault(OutputFault::folder_acl, errno);
    return no_fault;
}

// A new file gets the mode that the umask leaves of 0666; a replaced file keeps its own, its
// owner and group where the user may give them, and its extended attributes (the owner first:
// a change of owner clears the set-user-ID bit and the file capabilities, which the
// attributes and the mode then put back; the attributes before the mode, which also sets the
// ACL's mask).
static OutputReport give_the_replaced_files_own(int fd) {
    mode_t mode = 0;
    if (replacing_a_file) {
        if (::fchown(fd, replaced_status.st_uid, replaced_status.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), replaced_status.st_gid) != 0) {}
        if (const OutputReport kept = keep_attributes(fd); kept.fault != OutputFault::none) return kept;
        mode = replaced_status.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) return fault(OutputFault::mode, errno);
    return no_fault;
}

static void close_folder() {
    if (folder_fd >= 0) ::close(folder_fd);
    folder_fd = -1;
}

// The target at `path` (links followed): its folder opened, the file looked at there, refused
// or opened. An existing regular file is checked against the name as the kernel follows it
// too, so that where the system protects links, its protection holds as well.
static OutputReport open_path(const char* name, const std::string& path, const OutputRules& rules) {
    const std::string last = last_part_of(path);
    if (last.size() > NAME_MAX) return fault(OutputFault::unreachable, ENAMETOOLONG);
    folder_fd = ::open(folder_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return fault(OutputFault::temporary, errno);
    std::snprintf(target_name, sizeof target_name, "%s", last.c_str());
    struct stat status {};
    const bool exists = ::fstatat(folder_fd, target_name, &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return fault(OutputFault::unreachable, errno);
    if (exists && S_ISLNK(status.st_mode)) return fault(OutputFault::unreachable, ELOOP);  // made a link meanwhile
    if (exists && S_ISDIR(status.st_mode)) return fault(OutputFault::folder, EISDIR);
    if (exists && !S_ISREG(status.st_mode)) {
        close_folder();
        if (rules.look_only) return no_fault;
        const int fd = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);  // a FIFO waits for its reader
        if (fd < 0) return fault(OutputFault::unreachable, errno);
        write_in_place(fd);
        return no_fault;
    }
    if (exists) {
        if (is_input(status, rules)) return fault(OutputFault::the_input);
        if ((status.st_mode & 0222) == 0) {
            OutputReport report = fault(OutputFault::read_only);
            report.mode = static_cast<unsigned>(status.st_mode & 07777);
            return report;
        }
        if (::faccessat(folder_fd, target_name, W_OK, AT_EACCESS) != 0) return fault(OutputFault::unreachable, errno);
        const int followed = ::open(name, O_PATH | O_CLOEXEC);
        struct stat followed_status {};
        if (followed < 0) return fault(OutputFault::unreachable, errno);
        const bool same = ::fstat(followed, &followed_status) == 0 && followed_status.st_dev == status.st_dev &&
                          followed_status.st_ino == status.st_ino;
        ::close(followed);
        if (!same) return fault(OutputFault::unreachable, EAGAIN);  // the name changed meanwhile
        if (rules.refuse_midi_files && holds_midi_file(folder_fd, target_name, status)) return fault(OutputFault::midi_file);
        replaced_status = status;
    }
    replacing_a_file = exists;
    const int fd = make_temporary(rules.named_temporary);
    if (fd < 0) return fault(OutputFault::temporary, errno);
    output_fd = fd;
    way = OutputWay::replace;
    // Given at once, so that an attribute that cannot be kept is told before anything is
    // written; and again at the commit.
    return give_the_replaced_files_own(fd);
}

OutputReport output_open(const char* name, const OutputRules& rules) {
    output_abandon();
    program_name = rules.program;
    OutputReport report = no_fault;
    if (name == nullptr) {
        report = open_descriptor(STDOUT_FILENO, rules);
    } else if (name[0] == '\0') {
        report = fault(OutputFault::empty_name, ENOENT);
    } else if (const int named = descriptor_named(name); named >= 0) {
        report = open_descriptor(named, rules);
    } else {
        std::string path;
        report = follow_links(name, path);
        if (report.fault == OutputFault::none) report = open_path(name, path, rules);
    }
    if (report.fault != OutputFault::none) output_abandon();
    return report;
}

// ---- The end ----

// The unnamed file gets a name beside its target, is closed (a late write error of the file
// system shows there), and the name takes the target's place. Signals wait meanwhile.
static OutputReport link_into_place() {
    char fd_path[64];
    std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", output_fd);
    block_signals();
    for (int attempt = 0;; ++attempt) {
        std::uint32_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != sizeof random)
            random = static_cast<std::uint32_t>(::getpid()) * 7919u + static_cast<std::uint32_t>(attempt);
        std::snprintf(temporary_name, sizeof temporary_name, ".%.32s-%06x", program_name, random & 0xFFFFFF);
        // Through /proc any user may link it; AT_EMPTY_PATH needs a privilege, but no /proc.
        if (::linkat(AT_FDCWD, fd_path, folder_fd, temporary_name, AT_SYMLINK_FOLLOW) == 0) break;
        if (errno == ENOENT && ::linkat(output_fd, "", folder_fd, temporary_name, AT_EMPTY_PATH) == 0) break;
        if (errno != EEXIST || attempt == 100) {
            const int error_number = errno;
            temporary_name[0] = '\0';
            unblock_signals();
            return fault(OutputFault::naming, error_number);
        }
    }
    unblock_signals();
    return no_fault;
}

// The named temporary file, closed (a late write error shows there), takes the target's name.
static OutputReport rename_into_place() {
    const bool closed = ::close(output_fd) == 0;
    const int error_number = errno;
    output_fd = -1;
    if (!closed) return fault(OutputFault::writing, error_number);
    block_signals();
    if (::renameat(folder_fd, temporary_name, folder_fd, target_name) != 0) {
        const int reason = errno;
        unblock_signals();
        return fault(OutputFault::replacing, reason);
    }
    temporary_name[0] = '\0';  // it is the output now
    unblock_signals();
    return no_fault;
}

static OutputReport put_in_place() {
    if (const OutputReport given = give_the_replaced_files_own(output_fd); given.fault != OutputFault::none) return given;
    if (temporary_unnamed)
        if (const OutputReport named = link_into_place(); named.fault != OutputFault::none) return named;
    return rename_into_place();
}

OutputReport output_commit() {
    OutputReport report = no_fault;
    switch (way) {
        case OutputWay::none: break;
        case OutputWay::replace: report = put_in_place(); break;
        case OutputWay::in_place: {
            const bool closed = ::close(output_fd) == 0;
            if (!closed) report = fault(OutputFault::writing, errno);
            output_fd = -1;
            break;
        }
    }
    if (report.fault != OutputFault::none) {
        output_abandon();
        return report;
    }
    cut_back_to = -1;  // complete
    close_folder();
    way = OutputWay::none;
    return report;
}

void output_abandon() {
    if (temporary_name[0] != '\0' || cut_back_to >= 0) {
        block_signals();
        if (temporary_name[0] != '\0') ::unlinkat(folder_fd, temporary_name, 0);
        temporary_name[0] = '\0';
        if (cut_back_to >= 0 && ::ftruncate(cut_back_fd, cut_back_to) != 0) {}
        cut_back_to = -1;
        unblock_signals();
    }
    if (way == OutputWay::replace && output_fd >= 0) ::close(output_fd);  // an unnamed file goes with it
    output_fd = -1;
    close_folder();
    way = OutputWay::none;
    replacing_a_file = false;
}
