// files.cpp: the names of the process's own descriptors, told from the names of files, the
// test of one file under two names, whole writes and anonymous temporary files.
#include "files.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// The folder of descriptors of the process as the system resolves it, or "" when there is
// none (no /proc). /proc/self is asked rather than built from getpid(): in a PID namespace of
// its own the process may have another number under the /proc that it sees.
static std::string resolved(const char* path) {
    char buffer[PATH_MAX];
    return ::realpath(path, buffer) != nullptr ? std::string(buffer) : std::string();
}

static bool is_own_descriptor_folder(const std::string& folder) {
    const std::string here = resolved(folder.c_str());
    if (here.empty()) return false;
    return here == resolved("/proc/self/fd") || here == resolved("/proc/thread-self/fd");
}

// The number of a descriptor as /proc names it: decimal digits without a leading zero (the
// system finds no "01"), below 2^31; -1 for any other text.
static int descriptor_number(const std::string& text) {
    if (text.empty() || text.size() > 10 || (text[0] == '0' && text.size() > 1)) return -1;
    long long number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        number = number * 10 + (c - '0');
    }
    return number <= INT_MAX ? static_cast<int>(number) : -1;
}

int descriptor_named(const char* name) {
    std::string path = name;
    for (int links = 0; links <= 40; ++links) {  // as many links as the system follows
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const int number = descriptor_number(slash == std::string::npos ? path : path.substr(slash + 1));
        if (number >= 0 && is_own_descriptor_folder(folder)) return number;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return -1;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) return -1;
        const std::string next(target, static_cast<std::size_t>(length));
        path = next[0] == '/' ? next : folder + "/" + next;
    }
    return -1;
}

bool same_regular_file(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int anonymous_file(const char* program) {
    const char* tmpdir = std::getenv("TMPDIR");
    for (const char* folder : {tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp", "/tmp"}) {
        const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        // Without O_TMPFILE: a name removed at once, the signals held off in between.
        std::string pattern = std::string(folder) + "/" + program + "-XXXXXX";
        sigset_t all, before;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &before);
        const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (named >= 0) ::unlink(pattern.c_str());
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        if (named >= 0) return named;
    }
    return -1;
}

// Writes the bytes by put(bytes, count, done), which writes from the done-th on.
template <class Put>
static bool write_whole(const void* bytes, std::size_t count, Put put) {
    const auto* from = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t wrote = put(from + done, count - done, done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return false;
        if (wrote == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool write_all(int fd, const void* bytes, std::size_t count) {
    return write_whole(bytes, count, [fd](const char* from, std::size_t left, std::size_t) { return ::write(fd, from, left); });
}

bool write_all_at(int fd, const void* bytes, std::size_t count, std::int64_t offset) {
    return write_whole(bytes, count, [fd, offset](const char* from, std::size_t left, std::size_t done) {
        return ::pwrite(fd, from, left, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    });
}

int claim_standard_descriptors() {
    int closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closed |= 1 << fd;
        // /dev/null takes the lowest free number, this one, so no file opened later gets it.
        if (::open("/dev/null", O_RDWR) != fd) std::_Exit(1);
    }
    return closed;
}

