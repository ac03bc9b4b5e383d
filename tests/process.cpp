// process.cpp: fork, exec and capture for the process-level tests.
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// ---- Why a test was skipped, on ctest's console ----

// ctest shows a skipped test as "Skipped" alone, and writes its output only to LastTest.log.
// Every GoogleTest case that skips adds "Suite.Case: reason" to the file that
// MIDILIST_SKIP_REASONS names (tests/CMakeLists.txt sets it for every test), which ctest prints
// after the tests (cmake/skip_reasons.cmake). Appended in one write each, as tests run at once.
void note_skip_reason(const std::string& test, const std::string& reason) {
    const char* path = std::getenv("MIDILIST_SKIP_REASONS");
    // Without the variable nothing is noted, so a test program started by hand leaves no file
    // behind.
    if (path == nullptr || *path == '\0') return;
    std::string line = test + ": " + reason;
    // A skip message may span lines; as spaces they keep each reason to one line of the file.
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    // O_APPEND moves each write to the file's current end, so test programs running at once don't
    // overwrite each other's lines.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::write(fd, line.data(), line.size()) < 0) {}  // a reason that cannot be noted costs only the note
    ::close(fd);
}

namespace {

// At the end of each test, from its results (the test-part hook runs under GoogleTest's own
// lock, where asking for the current test would wait for ever).
class SkipReasons : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override {
        const ::testing::TestResult* result = test.result();
        for (int i = 0; result != nullptr && i < result->total_part_count(); ++i)
            if (const ::testing::TestPartResult& part = result->GetTestPartResult(i); part.skipped())
                note_skip_reason(std::string(test.test_suite_name()) + "." + test.name(), part.message());
    }
};

// Installed as the test program starts, before gtest_main runs the tests.
[[maybe_unused]] const bool skip_reasons_noted = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipReasons);
    // The value itself is unused: initialising it runs the lambda, and GoogleTest's listener list
    // then owns the new object.
    return true;
}();

}  // namespace

// mkdtemp replaces the six X in place and creates the folder for its owner alone (mode 0700). The
// caller removes it with remove_tree; a failure ends the whole test program.
std::string make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "midilist-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

void remove_tree(const std::string& dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// Climbs from the path itself to the root and returns the first entry that cannot be examined, or
// the first folder without execute permission for others; "" means the way is open. With /tmp/a at
// 0700 and /tmp/a/b at 0755, b passes and "/tmp/a" is returned.
std::string closed_folder_on_the_way(const std::string& path) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(path, error);
    for (;;) {
        struct stat status {};
        if (stat(folder.c_str(), &status) != 0 || (S_ISDIR(status.st_mode) && (status.st_mode & S_IXOTH) == 0)) return folder.string();
        // The root's parent is the root itself, so the climb must end here.
        if (folder == folder.root_path() || folder.empty()) return "";
        folder = folder.parent_path();
    }
}

namespace {
std::map<std::string, std::string> copies_for_nobody;  // program: its copy
std::string copies_folder;                             // where the copies lie; "" before the first
void remove_copies_for_nobody() {
    if (!copies_folder.empty()) remove_tree(copies_folder);
}
}  // namespace

// Each program is copied once per test process and found in the map afterwards. On failure the
// result is "" with the reason in why, and nothing is stored, so the next call tries again.
std::string program_for_nobody(const std::string& program, std::string& why) {
    if (const auto found = copies_for_nobody.find(program); found != copies_for_nobody.end()) return found->second;
    if (copies_folder.empty()) {
        copies_folder = make_temp_dir();
        std::atexit(remove_copies_for_nobody);
        // The folder comes from mkdtemp closed to other users; they need the execute bit to reach
        // the copies.
        chmod(copies_folder.c_str(), 0755);
    }
    if (const std::string closed = closed_folder_on_the_way(copies_folder); !closed.empty()) {
        why = "the user nobody cannot enter " + closed + ", on the way to the temporary folder (TMPDIR)";
        return "";
    }
    const std::string copy = copies_folder + "/" + std::filesystem::path(program).filename().string();
    std::error_code error;
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, error);
    if (error || chmod(copy.c_str(), 0755) != 0) {
        why = "cannot copy " + program + " where the user nobody can run it: " + error.message();
        return "";
    }
    copies_for_nobody[program] = copy;
    return copy;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& content) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// symlink_status doesn't follow a link, so a link whose target is gone still counts as existing.
bool file_exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// An empty extension takes every regular file; otherwise the match includes the dot and is
// case-sensitive, so ".mid" leaves out "A.MID". A folder that cannot be opened gives an empty
// list.
std::vector<std::string> files_below(const std::string& folder, const std::string& extension) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension))
            files.push_back(entry.path().string());
    // Directory order is unspecified; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> midi_files_below(const std::string& folder) { return files_below(folder, ".mid"); }

bool corpus_required() {
    const char* value = std::getenv("MIDILIST_REQUIRE_CORPUS");
    return value != nullptr && *value != '\0';
}

std::string corpus_absence(const std::string& folder) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return "";
    return "no corpus of real MIDI files at " + folder +
           (corpus_required() ? ", and MIDILIST_REQUIRE_CORPUS is set: the corpus tests cannot be left out"
                              : ": skipped (put the shared corpus there, or configure with -DMIDILIST_CORPUS=DIR)");
}

// pwrite leaves the descriptor's offset at 0, so whoever gets it reads from the first byte. The
// caller closes it.
int memory_file(const std::string& content) {
    const int fd = memfd_create("content", MFD_CLOEXEC);
    if (fd < 0 || pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
        std::perror("memory_file");
        std::abort();
    }
    return fd;
}

// The whole content of a memory file, whatever its offset.
static std::string memory_file_content(int fd) {
    struct stat status {};
    std::string content(fstat(fd, &status) == 0 ? static_cast<std::size_t>(status.st_size) : 0, '\0');
    // A short read gives an empty string, not one padded with zero bytes.
    if (!content.empty() && pread(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size()))
        content.clear();
    return content;
}

// Standard output and standard error go to memory files: thousands of runs cost no file
// system work.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& dir, const std::string& stdin_path, const ProcessOptions& options) {
    const int out = memfd_create("stdout", MFD_CLOEXEC);
    const int err = memfd_create("stderr", MFD_CLOEXEC);
    std::vector<char*> argv;
    std::string name = "midilist";
    argv.push_back(name.data());
    // execv wants pointers to writable characters. The copies are complete before their addresses
    // are taken, so no reallocation can leave argv dangling.
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // A given descriptor wins over the path, and an empty path means input that ends at once.
        // The open comes before chdir, so a relative stdin_path counts from the caller's folder,
        // whereas a relative program is looked up from dir.
        const int in = options.stdin_fd >= 0 ? options.stdin_fd
                                             : open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
        if (options.address_space != 0) {
            const rlimit limit{options.address_space, options.address_space};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
        // The order matters: after setuid the process no longer has the right to change its
        // groups. A test run that isn't root stays as it is.
        if (options.unprivileged && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        // The duplicates made by dup2 lack the close-on-exec flag, so 0, 1 and 2 survive execv
        // while the memory files' own descriptors close.
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(program.c_str(), argv.data());
        // 127 means the program could not be started, 126 that its setup failed. _exit skips the
        // atexit handlers, which would otherwise delete the parent's folder of copies.
        _exit(127);
    }
    int wait_status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, so the peak memory isn't mixed with that of
    // earlier runs.
    wait4(pid, &wait_status, 0, &usage);
    ProcessResult result{memory_file_content(out), memory_file_content(err), 0, usage.ru_maxrss};
    // Death by a signal becomes 128 plus its number, as in a shell: signal 11 gives 139.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    close(out);
    close(err);
    return result;
}

// The views point into text, which must outlive them. "a\n\nb\n" gives "a", "" and "b": a final
// newline starts no further line.
std::vector<std::string_view> lines_of(const std::string& text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.emplace_back(text.data() + start, end - start);
    }
    return lines;
}

// A newline is shown as \n and also breaks the line, so GoogleTest can compare long outputs line
// by line. Doubling the backslash keeps a literal "\x07" distinct from the byte 7.
std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string first_difference(const std::string& a, const std::string& b, const char* a_name, const char* b_name) {
    std::size_t line = 1, start = 0;
    for (std::size_t at = 0; at < a.size() && at < b.size() && a[at] == b[at]; ++at)
        if (a[at] == '\n') {
            ++line;
            start = at + 1;
        }
    auto line_at = [start](const std::string& text) { return escaped(text.substr(start, text.find('\n', start) - start)); };
    return "line " + std::to_string(line) + ":\n " + a_name + ": " + line_at(a) + "\n " + b_name + ": " + line_at(b);
}

ProcessResult run_midilist_on(const std::vector<std::string>& args, const std::string& input) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/input", input);
    ProcessResult result = run_process(MIDILIST_BIN, args, dir, dir + "/input");
    remove_tree(dir);
    return result;
}

ProcessResult run_midilist_on_pipe(const std::vector<std::string>& args, const std::string& input) {
    int ends[2];
    if (pipe(ends) != 0) return {"", "no pipe", -1};
    const bool written = write(ends[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    // Closed before the fork, or the child would inherit a write end and never see the end of its
    // input.
    close(ends[1]);
    const std::string dir = make_temp_dir();
    ProcessOptions options;
    options.stdin_fd = ends[0];
    ProcessResult result = written ? run_process(MIDILIST_BIN, args, dir, "", options) : ProcessResult{"", "input beyond the pipe's room", -1};
    close(ends[0]);
    remove_tree(dir);
    return result;
}

// GoogleTest calls this to print a test parameter, so the case's name appears instead of its raw
// bytes.
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

void expect_listing(const ListingCase& c) {
    const ProcessResult r = run_midilist_on(c.args, c.input);
    EXPECT_EQ(escaped(r.out), escaped(c.out));
    EXPECT_EQ(escaped(r.err), escaped(c.err));
    EXPECT_EQ(r.status, c.status);
}
