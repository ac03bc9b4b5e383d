// Process-level tests of listmidi's outputs, for both ways of making a regular file (an
// unnamed temporary file, and a named one where a file system has no O_TMPFILE): a table of
// output kinds (files, links, FIFOs, devices, standard output closed, full, a pipe, folders
// that cannot be written), each with its exact report and status and the folder afterwards; a
// table of signals that end a run while it writes, after which the output folder holds what it
// held before; and the memory of a 200 MB listing read through a pipe.
#include "process.h"
#include "smf_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// The two builds: listmidi, and listmidi as it runs on a file system without O_TMPFILE.
const char* const builds[] = {LISTMIDI_BIN, LISTMIDI_NAMED_TEMPORARY_BIN};

const std::string small_listing =
    "MFile 1 2 96\nMTrk\n0 Tempo 500000\nTrkEnd\nMTrk\n0 On ch=1 n=60 v=64\n96 Off ch=1 n=60 v=0\nTrkEnd\n";
const Bytes small_file = header_chunk(1, 2, 96) + track_chunk(bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}) + end_of_track) +
                         track_chunk(bytes({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00}) + end_of_track);

// A first track of two megabytes, then a fault in the second: by then the file has been
// written in part, which a failure must take back.
std::string long_first_track(const std::string& second_track) {
    std::string listing = "MFile 1 2 96\nMTrk\n";
    for (int i = 0; i < 100000; ++i) listing += "0 On ch=1 n=60 v=64\n";
    return listing + "TrkEnd\nMTrk\n" + second_track + "TrkEnd\n";
}
const std::string bad_listing = long_first_track("0 On ch=17 n=60 v=64\n");  // line 100005
const std::string big_listing = long_first_track("");

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// What a regular file holds, by name.
std::string content_tag(const std::string& content) {
    if (content == small_file) return "midi";
    if (content == "old") return "old";
    if (content == "old" + small_file) return "old+midi";
    if (content == small_listing) return "listing";
    if (content.empty()) return "empty";
    return std::to_string(content.size()) + " bytes";
}

// Every path below the folder, sorted, one a line: its kind, its mode, and what a regular
// file holds or where a link points.
std::string folder_state(const std::string& dir) {
    std::vector<std::string> lines;
    for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        const std::string name = path.substr(dir.size() + 1);
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) continue;
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        std::string line = name;
        if (S_ISLNK(status.st_mode)) {
            line += " link -> " + std::filesystem::read_symlink(path).string();
        } else if (S_ISREG(status.st_mode)) {
            line += std::string(" file ") + mode + " " + content_tag(read_file(path));
        } else if (S_ISDIR(status.st_mode)) {
            line += std::string(" dir ") + mode;
        } else if (S_ISFIFO(status.st_mode)) {
            line += std::string(" fifo ") + mode;
        } else if (S_ISCHR(status.st_mode)) {
            line += std::string(" chardev ") + mode;
        } else {
            line += " other";
        }
        lines.push_back(line + "\n");
    }
    std::sort(lines.begin(), lines.end());
    std::string state;
    for (const std::string& line : lines) state += line;
    return state;
}

bool is_character_device(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0 && S_ISCHR(status.st_mode);
}

// A fresh folder that the user nobody may enter, holding the small listing as in.txt.
std::string scratch_folder() {
    const std::string dir = make_temp_dir();
    chmod(dir.c_str(), 0755);
    write_file(dir + "/in.txt", small_listing);
    chmod((dir + "/in.txt").c_str(), 0644);
    return dir;
}

// The listmidi to run in the scratch folder `dir`: the build, or for a run as nobody its copy
// where nobody can run it (the build's own folder may lie where only its owner may enter). ""
// when nobody cannot reach the copy or the folder, which is then removed, with the reason to
// skip the case.
std::string listmidi_to_run(const char* build, bool as_nobody, const std::string& dir, std::string& skip) {
    if (!as_nobody) return build;
    std::string why;
    std::string listmidi = program_for_nobody(build, why);
    if (listmidi.empty()) {
        skip = "cannot run listmidi as the user nobody: " + why;
    } else if (const std::string closed = closed_folder_on_the_way(dir); !closed.empty()) {
        skip = "the user nobody cannot enter " + closed + ", on the way to the scratch folder " + dir;
        listmidi.clear();
    }
    if (listmidi.empty()) remove_tree(dir);
    return listmidi;
}

// ---- Output kinds ----

struct OutputCase {
    const char* name;
    std::string setup;    // shell commands run first, as the tests' own user
    std::string command;  // the shell command; $L is listmidi, $M midilist (a command without $L
                          // runs once, not once a build of listmidi)
    bool unprivileged;    // the command runs as the user nobody when the tests run as root
    bool needs_root;      // run only as root (a device made with mknod, a file of another user)
    int status;
    std::string err;
    std::string state;  // the folder afterwards
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class Outputs : public ::testing::TestWithParam<OutputCase> {};

std::string with_listmidi(std::string command, const std::string& listmidi) {
    for (std::size_t at; (at = command.find("$L")) != std::string::npos;) command.replace(at, 2, quoted(listmidi));
    for (std::size_t at; (at = command.find("$M")) != std::string::npos;) command.replace(at, 2, quoted(MIDILIST_BIN));
    return command;
}

// What runs as nobody is a copy of the build in a folder that nobody can reach; where even the
// temporary folder is out of nobody's reach, the case is skipped, and says why.
TEST_P(Outputs, GiveTheReportTheStatusAndTheFolderDocumented) {
    const OutputCase& c = GetParam();
    if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "needs root: " << c.name;
    const bool as_nobody = c.unprivileged && geteuid() == 0;
    for (const char* build : builds) {
        if (c.command.find("$L") == std::string::npos && build != builds[0]) break;
        SCOPED_TRACE(build);
        const std::string dir = scratch_folder();
        std::string skip;
        const std::string listmidi = listmidi_to_run(build, as_nobody, dir, skip);
        if (listmidi.empty()) GTEST_SKIP() << skip;
        write_file(dir + "/bad.txt", bad_listing);
        write_file(dir + "/big.txt", big_listing);
        chmod((dir + "/bad.txt").c_str(), 0644);
        chmod((dir + "/big.txt").c_str(), 0644);
        if (!c.setup.empty()) {
            const ProcessResult setup = run_process("/bin/sh", {"-c", "umask 022; " + c.setup}, dir, "");
            ASSERT_EQ(setup.status, 0) << setup.err;
        }
        ProcessOptions options;
        options.unprivileged = c.unprivileged;
        const ProcessResult r = run_process("/bin/sh", {"-c", "umask 022; " + with_listmidi(c.command, listmidi)}, dir, "", options);
        EXPECT_EQ(escaped(r.err), escaped(c.err));
        EXPECT_EQ(r.status, c.status);
        std::filesystem::remove(dir + "/bad.txt");
        std::filesystem::remove(dir + "/big.txt");
        EXPECT_EQ(folder_state(dir), c.state);
        EXPECT_TRUE(is_character_device("/dev/null"));
        EXPECT_TRUE(is_character_device("/dev/full"));
        chmod((dir + "/ro").c_str(), 0755);  // so that the folder can be removed
        remove_tree(dir);
    }
}

const std::string in = "in.txt file 0644 listing\n";

INSTANTIATE_TEST_SUITE_P(
    Listmidi, Outputs,
    ::testing::Values(
        // Regular files: a temporary file beside the name, renamed into place when complete.
        OutputCase{"a new file gets the mode of the umask", "", "$L in.txt out.mid", false, false, 0, "",
                   in + "out.mid file 0644 midi\n"},
        OutputCase{"an existing file keeps its mode", "printf old > out.mid; chmod 0640 out.mid", "$L in.txt out.mid", false, false,
                   0, "", in + "out.mid file 0640 midi\n"},
        OutputCase{"an existing file of another user keeps its mode", "chmod 0777 .; printf old > out.mid; chmod 0666 out.mid",
                   "$L in.txt out.mid", true, true, 0, "", in + "out.mid file 0666 midi\n"},
        OutputCase{"a read-only file is refused", "printf old > out.mid; chmod 0444 out.mid", "$L in.txt out.mid", false, false, 1,
                   "listmidi: cannot write out.mid: it is read-only (mode 0444)\n", in + "out.mid file 0444 old\n"},
        OutputCase{"a read-only file is refused to nobody too", "printf old > out.mid; chmod 0444 out.mid", "$L in.txt out.mid", true,
                   false, 1, "listmidi: cannot write out.mid: it is read-only (mode 0444)\n", in + "out.mid file 0444 old\n"},
        OutputCase{"a file that the user may not write is refused", "printf old > out.mid; chmod 0644 out.mid", "$L in.txt out.mid",
                   true, true, 1, "listmidi: cannot write out.mid: Permission denied\n", in + "out.mid file 0644 old\n"},
        OutputCase{"a file in a folder that the user may not write is refused",
                   "mkdir ro; printf old > ro/out.mid; chmod 0666 ro/out.mid; chmod 0555 ro", "$L in.txt ro/out.mid", true, false, 1,
                   "listmidi: cannot make a temporary file beside ro/out.mid: Permission denied\n",
                   in + "ro dir 0555\nro/out.mid file 0666 old\n"},
        OutputCase{"a new file in a folder that the user may not write is refused", "mkdir ro; chmod 0555 ro", "$L in.txt ro/new.mid",
                   true, false, 1, "listmidi: cannot make a temporary file beside ro/new.mid: Permission denied\n", in + "ro dir 0555\n"},
        OutputCase{"a folder that does not exist", "", "$L in.txt nowhere/out.mid", false, false, 1,
                   "listmidi: cannot make a temporary file beside nowhere/out.mid: No such file or directory\n", in},
        OutputCase{"an empty name", "", "$L in.txt ''", false, false, 1, "listmidi: cannot write an empty name: No such file or directory\n", in},
        OutputCase{"a folder named as the output", "mkdir folder", "$L in.txt folder", false, false, 1,
                   "listmidi: cannot write folder: Is a directory\n", "folder dir 0755\n" + in},
        // The input, under whatever name, is refused before anything is read or written.
        OutputCase{"the input named as the output is refused", "", "$L in.txt in.txt", false, false, 1,
                   "listmidi: cannot write in.txt: it is the input itself\n", in},
        OutputCase{"the input through a hard link", "ln in.txt alias.mid", "$L in.txt alias.mid", false, false, 1,
                   "listmidi: cannot write alias.mid: it is the input itself\n", "alias.mid file 0644 listing\n" + in},
        OutputCase{"the input through a symbolic link", "ln -s in.txt alias.mid", "$L in.txt alias.mid", false, false, 1,
                   "listmidi: cannot write alias.mid: it is the input itself\n", "alias.mid link -> in.txt\n" + in},
        OutputCase{"the input as standard output, appending", "", "$L in.txt >> in.txt", false, false, 1,
                   "listmidi: cannot write standard output: it is the input itself\n", in},
        OutputCase{"the input as standard output, opened read-write", "", "$L in.txt 1<> in.txt", false, false, 1,
                   "listmidi: cannot write standard output: it is the input itself\n", in},
        OutputCase{"standard input's file named as the output", "", "$L /dev/stdin in.txt < in.txt", false, false, 1,
                   "listmidi: cannot write in.txt: it is the input itself\n", in},
        OutputCase{"standard input's file as /dev/stdout", "", "$L /dev/stdin /dev/stdout < in.txt >> in.txt", false, false, 1,
                   "listmidi: cannot write /dev/stdout: it is the input itself\n", in},
        OutputCase{"a fault leaves the file as it was", "printf old > out.mid", "$L bad.txt out.mid", false, false, 1,
                   "listmidi: line 100005: ch=17 out of range 1..16\n", in + "out.mid file 0644 old\n"},
        OutputCase{"a file-size limit", "printf old > out.mid", "trap '' XFSZ; ulimit -f 100; exec $L big.txt out.mid", false, false,
                   1, "listmidi: cannot write out.mid: File too large\n", in + "out.mid file 0644 old\n"},
        // Symbolic links: the file they name is replaced, and they stay.
        OutputCase{"a symbolic link", "printf old > target.mid; chmod 0600 target.mid; ln -s target.mid link.mid",
                   "$L in.txt link.mid", false, false, 0, "", in + "link.mid link -> target.mid\ntarget.mid file 0600 midi\n"},
        OutputCase{"a chain of links, one relative to its own folder",
                   "mkdir sub; printf old > sub/t.mid; ln -s t.mid sub/l.mid; ln -s sub/l.mid chain.mid", "$L in.txt chain.mid", false,
                   false, 0, "", "chain.mid link -> sub/l.mid\n" + in + "sub dir 0755\nsub/l.mid link -> t.mid\nsub/t.mid file 0644 midi\n"},
        OutputCase{"a link to nothing yet", "ln -s new.mid link.mid", "$L in.txt link.mid", false, false, 0, "",
                   in + "link.mid link -> new.mid\nnew.mid file 0644 midi\n"},
        OutputCase{"a link to a read-only file", "printf old > t.mid; chmod 0444 t.mid; ln -s t.mid link.mid", "$L in.txt link.mid",
                   false, false, 1, "listmidi: cannot write link.mid: it is read-only (mode 0444)\n",
                   in + "link.mid link -> t.mid\nt.mid file 0444 old\n"},
        OutputCase{"a loop of links", "ln -s b a; ln -s a b", "$L in.txt a", false, false, 1,
                   "listmidi: cannot write a: Too many levels of symbolic links\n", "a link -> b\nb link -> a\n" + in},
        // The kernel's rule for links in sticky folders that anyone may write (fs.protected_symlinks),
        // kept whether or not the system has it on: another user's link there is not followed
        // (it may have been planted to have the victim's file replaced); the folder owner's is.
        OutputCase{"another user's link in a sticky folder is not followed",
                   "mkdir -m 1777 sticky; printf old > victim; ln -s ../victim sticky/out.mid; chown -h nobody sticky/out.mid",
                   "$L in.txt sticky/out.mid", false, true, 1, "listmidi: cannot write sticky/out.mid: Permission denied\n",
                   in + "sticky dir 1777\nsticky/out.mid link -> ../victim\nvictim file 0644 old\n"},
        OutputCase{"the folder owner's link in a sticky folder is followed",
                   "mkdir -m 1777 sticky; printf old > victim; ln -s ../victim sticky/out.mid", "$L in.txt sticky/out.mid", false, false, 0,
                   "", in + "sticky dir 1777\nsticky/out.mid link -> ../victim\nvictim file 0644 midi\n"},
        // Written in place: FIFOs and devices.
        OutputCase{"a FIFO with a reader", "mkfifo fifo", "cat fifo > got.mid & $L in.txt fifo; s=$?; wait; exit $s", false, false, 0,
                   "", "fifo fifo 0644\ngot.mid file 0644 midi\n" + in},
        OutputCase{"a FIFO whose reader goes", "mkfifo fifo", "head -c 100 fifo > /dev/null & $L big.txt fifo; s=$?; wait; exit $s",
                   false, false, 1, "listmidi: cannot write fifo: Broken pipe\n", "fifo fifo 0644\n" + in},
        OutputCase{"/dev/null", "", "$L in.txt /dev/null", false, false, 0, "", in},
        OutputCase{"a device made with mknod", "mknod null c 1 3; chmod 0666 null", "$L in.txt null", false, true, 0, "",
                   in + "null chardev 0666\n"},
        OutputCase{"a full device", "", "$L in.txt /dev/full", false, false, 1, "listmidi: cannot write /dev/full: No space left on device\n",
                   in},
        // Standard output.
        OutputCase{"standard output, a file", "", "$L in.txt > got.mid", false, false, 0, "", "got.mid file 0644 midi\n" + in},
        OutputCase{"standard output, a file opened for appending", "printf old > got.mid", "$L in.txt >> got.mid", false, false, 0, "",
                   "got.mid file 0644 old+midi\n" + in},
        OutputCase{"standard output, a file cut back to where it stood after a fault", "printf old > got.mid", "$L bad.txt > got.mid",
                   false, false, 1, "listmidi: line 100005: ch=17 out of range 1..16\n", "got.mid file 0644 empty\n" + in},
        OutputCase{"standard output, a file opened for appending, cut back after a fault", "printf old > got.mid",
                   "$L bad.txt >> got.mid", false, false, 1, "listmidi: line 100005: ch=17 out of range 1..16\n",
                   "got.mid file 0644 old\n" + in},
        OutputCase{"standard output, a pipe", "", "($L in.txt; echo $? > status) | cat > got.mid; s=$(cat status); rm status; exit $s",
                   false, false, 0, "", "got.mid file 0644 midi\n" + in},
        OutputCase{"standard output, a pipe whose reader has gone", "", "($L big.txt; echo $? > status) | true; s=$(cat status); rm status; exit $s",
                   false, false, 1, "listmidi: cannot write standard output: Broken pipe\n", in},
        OutputCase{"standard output, /dev/null", "", "$L in.txt > /dev/null", false, false, 0, "", in},
        OutputCase{"standard output, a full device", "", "$L in.txt > /dev/full", false, false, 1,
                   "listmidi: cannot write standard output: No space left on device\n", in},
        OutputCase{"standard output closed", "", "$L in.txt >&-", false, false, 1,
                   "listmidi: cannot write standard output: Bad file descriptor\n", in},
        OutputCase{"standard output open for reading only", "", "$L in.txt 1<in.txt", false, false, 1,
                   "listmidi: cannot write standard output: Bad file descriptor\n", in},
        OutputCase{"standard output closed, with a named output", "", "$L in.txt out.mid >&-", false, false, 0, "",
                   in + "out.mid file 0644 midi\n"},
        // A descriptor named as the output: written as it stands, where it is, at its end when it
        // appends, a pipe as a pipe, and cut back after a fault as standard output is.
        OutputCase{"/dev/stdout appending", "printf old > got.mid", "$L in.txt /dev/stdout >> got.mid", false, false, 0, "",
                   "got.mid file 0644 old+midi\n" + in},
        OutputCase{"/dev/fd/1 appending", "printf old > got.mid", "$L in.txt /dev/fd/1 >> got.mid", false, false, 0, "",
                   "got.mid file 0644 old+midi\n" + in},
        OutputCase{"/proc/self/fd/1 appending", "printf old > got.mid", "$L in.txt /proc/self/fd/1 >> got.mid", false, false, 0, "",
                   "got.mid file 0644 old+midi\n" + in},
        OutputCase{"/dev/fd/3 appending", "printf old > got.mid", "$L in.txt /dev/fd/3 3>> got.mid", false, false, 0, "",
                   "got.mid file 0644 old+midi\n" + in},
        OutputCase{"a symbolic link to /dev/stdout", "printf old > got.mid; ln -s /dev/stdout out.mid", "$L in.txt out.mid >> got.mid",
                   false, false, 0, "", "got.mid file 0644 old+midi\n" + in + "out.mid link -> /dev/stdout\n"},
        OutputCase{"/dev/stdout, a file", "printf old > got.mid", "$L in.txt /dev/stdout > got.mid", false, false, 0, "",
                   "got.mid file 0644 midi\n" + in},
        OutputCase{"/dev/stdout, a pipe", "", "($L in.txt /dev/stdout; echo $? > status) | cat > got.mid; s=$(cat status); rm status; exit $s",
                   false, false, 0, "", "got.mid file 0644 midi\n" + in},
        OutputCase{"/dev/stdout appending, cut back after a fault", "printf old > got.mid", "$L bad.txt /dev/stdout >> got.mid", false,
                   false, 1, "listmidi: line 100005: ch=17 out of range 1..16\n", "got.mid file 0644 old\n" + in},
        OutputCase{"/dev/fd/3 appending, cut back after a fault", "printf old > got.mid", "$L bad.txt /dev/fd/3 3>> got.mid", false, false,
                   1, "listmidi: line 100005: ch=17 out of range 1..16\n", "got.mid file 0644 old\n" + in},
        OutputCase{"/dev/stdout closed", "", "$L in.txt /dev/stdout >&-", false, false, 1,
                   "listmidi: cannot write /dev/stdout: Bad file descriptor\n", in},
        OutputCase{"a closed descriptor named", "", "$L in.txt /dev/fd/7", false, false, 1,
                   "listmidi: cannot write /dev/fd/7: Bad file descriptor\n", in},
        OutputCase{"a descriptor open for reading only", "printf old > got.mid", "$L in.txt /dev/fd/3 3< got.mid", false, false, 1,
                   "listmidi: cannot write /dev/fd/3: Bad file descriptor\n", "got.mid file 0644 old\n" + in},
        OutputCase{"standard input closed", "", "$L <&- > got.mid", false, false, 1,
                   "listmidi: cannot read standard input: Bad file descriptor\n", "got.mid file 0644 empty\n" + in},
        OutputCase{"standard error closed, a fault", "printf old > out.mid", "$L bad.txt out.mid 2>&-", false, false, 1, "",
                   in + "out.mid file 0644 old\n"},
        // Inputs.
        OutputCase{"an input that does not exist", "", "$L missing.txt out.mid", false, false, 1,
                   "listmidi: cannot open missing.txt: No such file or directory\n", in},
        OutputCase{"an input that is a folder", "", "$L . out.mid", false, false, 1, "listmidi: cannot read .: Is a directory\n", in}));

// midilist follows the same rule: its listing of the small file (made by listmidi) replaces a
// named output only at the end, and what cannot be written leaves the old file as it was.
const std::string midilist_first = "$L in.txt song.mid && ";
const std::string song = "song.mid file 0644 midi\n";
INSTANTIATE_TEST_SUITE_P(
    Midilist, Outputs,
    ::testing::Values(
        OutputCase{"midilist: another user's link in a sticky folder is not followed",
                   "mkdir -m 1777 sticky; printf old > victim; ln -s ../victim sticky/out.txt; chown -h nobody sticky/out.txt",
                   midilist_first + "$M song.mid sticky/out.txt", false, true, 1, "Error: Can't open output file\nError: Output file error\n",
                   in + song + "sticky dir 1777\nsticky/out.txt link -> ../victim\nvictim file 0644 old\n"},
        OutputCase{"midilist: a read-only file is refused to root too", "printf old > out.txt; chmod 0444 out.txt",
                   midilist_first + "$M song.mid out.txt", false, false, 1, "Error: Can't open output file\nError: Output file error\n",
                   in + "out.txt file 0444 old\n" + song},
        OutputCase{"midilist: a full file system leaves the file as it was, and nothing beside it",
                   "mkdir small", "$L big.txt big.mid && unshare -m sh -c \"mount -t tmpfs -o size=16k none small && printf old > small/out.txt && "
                   "{ $M big.mid small/out.txt; s=\\$?; ls -A small > left.txt; cat small/out.txt >> left.txt; exit \\$s; }\"; s=$?; "
                   "rm big.mid; exit $s",
                   false, true, 1, "Error: Output file error\n", in + "left.txt file 0644 11 bytes\nsmall dir 0755\n"}));

// A terminal, named and as standard output: written in place, each chunk held until its end. Its line
// discipline is made raw, so that the bytes come through as they are written.
TEST(ListmidiTerminal, IsWrittenInPlaceNamedAndAsStandardOutput) {
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named" : "standard output");
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0) GTEST_SKIP() << "no pseudo-terminal to be had here (" << std::strerror(errno) << ")";
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string terminal = ptsname(master);
        const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios raw{};
        ASSERT_EQ(tcgetattr(slave, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
        const std::string dir = scratch_folder();
        const std::string before = folder_state(dir);
        const ProcessResult r =
            named ? run_process(LISTMIDI_BIN, {"in.txt", terminal}, dir, "")
                  : run_process("/bin/sh", {"-c", "exec " + quoted(LISTMIDI_BIN) + " in.txt > " + quoted(terminal)}, dir, "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string got(small_file.size() + 16, '\0');
        const ssize_t n = read(master, got.data(), got.size());
        got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        EXPECT_EQ(escaped(got), escaped(small_file));
        EXPECT_EQ(folder_state(dir), before);
        close(slave);
        close(master);
        remove_tree(dir);
    }
}

// ---- Extended attributes ----

// Every extended attribute of a file, by name, with its value.
std::map<std::string, std::string> attributes_of(const std::string& path) {
    std::map<std::string, std::string> attributes;
    std::string names(65536, '\0');
    const ssize_t length = listxattr(path.c_str(), names.data(), names.size());
    for (std::size_t at = 0; length > 0 && at < static_cast<std::size_t>(length); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        std::string value(65536, '\0');
        const ssize_t got = getxattr(path.c_str(), name, value.data(), value.size());
        value.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        attributes[name] = value;
    }
    return attributes;
}

std::string shown(const std::map<std::string, std::string>& attributes) {
    std::string text;
    for (const auto& [name, value] : attributes) text += name + "=" + escaped(value) + "\n";
    return text;
}

// An ACL as the attributes system.posix_acl_access and _default hold it: the version 2, then
// for each entry its tag, its permissions and its user or group (little-endian, 2, 2 and 4 bytes),
// in the system's order. This one lets the user nobody read and write (and enter, for a folder).
Bytes acl_for_nobody(int all) {
    const auto le16 = [](int v) { return bytes({v & 0xFF, v >> 8}); };
    const auto le32 = [](std::uint32_t v) { return bytes({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF), static_cast<int>(v >> 24)}); };
    const auto entry = [&](int tag, int permissions, std::uint32_t id) { return le16(tag) + le16(permissions) + le32(id); };
    const std::uint32_t none = 0xFFFFFFFF;
    return le32(2) + entry(0x01, all, none) + entry(0x02, all, 65534) + entry(0x04, all & 5, none) + entry(0x10, all, none) +
           entry(0x20, all & 5, none);
}

// File capabilities (security.capability, version 2): CAP_NET_BIND_SERVICE permitted. Only
// root may set them, so a user who replaces a file that has them cannot keep them.
Bytes capability_attribute() { return bytes({0, 0, 0, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }

bool set_attribute(const std::string& path, const char* name, const Bytes& value) {
    return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

struct AttributeCase {
    const char* name;
    const char* attributes;  // of out.mid: "user" (a user attribute and an ACL), "folder" (a default
                             // ACL on its folder only) or "capability"
    bool as_nobody;          // out.mid belongs to nobody, who runs listmidi (when the tests run as root)
    int status;
    std::string err;
};

void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }

class Attributes : public ::testing::TestWithParam<AttributeCase> {};

// A replaced file keeps every extended attribute, its ACL among them, and gains none from its
// folder; one that cannot be kept leaves the file as it was, with a report and status 1.
TEST_P(Attributes, OfAReplacedFileAreKeptOrTheFileIsLeftAsItWas) {
    const AttributeCase& c = GetParam();
    const bool capability = std::strcmp(c.attributes, "capability") == 0;
    if ((capability || c.as_nobody) && geteuid() != 0) GTEST_SKIP() << "needs root: " << c.name;
    for (const char* build : builds) {
        SCOPED_TRACE(build);
        const std::string dir = scratch_folder();
        std::string skip;
        const std::string listmidi = listmidi_to_run(build, c.as_nobody, dir, skip);
        if (listmidi.empty()) GTEST_SKIP() << skip;
        const std::string out = dir + "/out.mid";
        write_file(out, "old");
        chmod(out.c_str(), 0644);
        if (c.as_nobody) {
            chmod(dir.c_str(), 0777);
            ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
        }
        bool set = true;
        if (std::strcmp(c.attributes, "user") == 0)
            set = set_attribute(out, "user.origin", Bytes("a sequencer\0\xff", 13)) &&
                  set_attribute(out, "system.posix_acl_access", acl_for_nobody(6));
        else if (std::strcmp(c.attributes, "folder") == 0)
            set = set_attribute(dir, "system.posix_acl_default", acl_for_nobody(7));
        else
            set = set_attribute(out, "security.capability", capability_attribute());
        if (!set) {
            const int error_number = errno;
            remove_tree(dir);
            GTEST_SKIP() << "the file system of " << dir << " refuses the attributes of the case: " << std::strerror(error_number);
        }
        const std::map<std::string, std::string> before = attributes_of(out);
        struct stat old_status {};
        stat(out.c_str(), &old_status);
        ProcessOptions options;
        options.unprivileged = c.as_nobody;
        const ProcessResult r = run_process(listmidi, {"in.txt", "out.mid"}, dir, "", options);
        EXPECT_EQ(escaped(r.err), escaped(c.err));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(shown(attributes_of(out)), shown(before));
        struct stat new_status {};
        stat(out.c_str(), &new_status);
        EXPECT_EQ(new_status.st_mode, old_status.st_mode);
        EXPECT_EQ(content_tag(read_file(out)), c.status == 0 ? "midi" : "old");
        remove_tree(dir);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Listmidi, Attributes,
    ::testing::Values(AttributeCase{"a user attribute and an ACL are kept", "user", false, 0, ""},
                      AttributeCase{"a user attribute and an ACL are kept for nobody, who owns the file", "user", true, 0, ""},
                      AttributeCase{"the folder's default ACL does not come onto the replaced file", "folder", false, 0, ""},
                      AttributeCase{"file capabilities, which nobody may not set, leave the file as it was", "capability", true, 1,
                                    "listmidi: cannot keep the extended attribute security.capability of out.mid: Operation not "
                                    "permitted\n"},
                      // Writing a file takes its capabilities off: they are given again once it is written.
                      AttributeCase{"file capabilities are kept for root, who may set them", "capability", false, 0, ""}));

// ---- Signals ----

struct SignalCase {
    const char* name;
    int signal_number;  // sent while the run writes; 0: a file-size limit raises SIGXFSZ itself
    int status;         // the shell's status: 128 and the signal when it ends the process
    const char* err;
    bool needs_unnamed_file;  // SIGKILL, which no handler sees: only the unnamed file survives it
    bool midilist = false;    // midilist lists an endless MIDI file into out.mid instead
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Signals : public ::testing::TestWithParam<SignalCase> {};

// A listing of 4 MB whose track is never closed: written into a pipe, it keeps listmidi
// writing until the signal comes. Once the pipe has taken it, listmidi has read all of it but
// what its window of a megabyte and the pipe hold, and has written part of the file.
std::string open_ended_listing() {
    std::string listing = "MFile 0 1 96\nMTrk\n";
    while (listing.size() < (4u << 20)) listing += "0 Par ch=1 c=7 v=100\n";
    return listing;
}

// The MIDI file for midilist: a track that claims 2 GB, and 4 MB of controller events in it.
Bytes open_ended_file() {
    Bytes file = header_chunk(0, 1, 96) + "MTrk" + be32(0x7FFFFFFF) + bytes({0x00, 0xB0, 0x07, 0x64});
    while (file.size() < (4u << 20)) file += bytes({0x00, 0x07, 0x64});  // running status
    return file;
}

bool has_unnamed_temporary_files(const std::string& dir) {
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Runs the build on /dev/stdin into out.mid, with the listing written into its standard input,
// the signal sent after it; or, for signal 0, on the large listing under a file-size limit.
int run_and_end(const char* listmidi, const std::string& dir, const SignalCase& c, std::string& err) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    const int err_fd = memory_file("");
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        std::signal(SIGPIPE, SIG_DFL);  // the test ignores it; a run started with it ignored keeps it so
        if (c.signal_number == 0) {
            const rlimit small_files{64 * 1024, 64 * 1024};
            setrlimit(RLIMIT_FSIZE, &small_files);
        }
        if (chdir(dir.c_str()) != 0) _exit(126);
        dup2(ends[0], 0);
        dup2(err_fd, 2);
        std::string name = c.midilist ? "midilist" : "listmidi";
        std::string input = c.signal_number == 0 ? "big.txt" : "/dev/stdin";
        std::string output = "out.mid";
        char* argv[] = {name.data(), input.data(), output.data(), nullptr};
        execv(c.midilist ? MIDILIST_BIN : listmidi, argv);
        _exit(127);
    }
    close(ends[0]);
    if (c.signal_number != 0) {
        const std::string listing = c.midilist ? open_ended_file() : open_ended_listing();
        for (std::size_t at = 0; at < listing.size();) {
            const ssize_t put = write(ends[1], listing.data() + at, listing.size() - at);
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        kill(pid, c.signal_number);
    }
    close(ends[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    struct stat size {};
    fstat(err_fd, &size);
    err.assign(static_cast<std::size_t>(size.st_size), '\0');
    if (pread(err_fd, err.data(), err.size(), 0) != size.st_size) err = "(unreadable)";
    close(err_fd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_P(Signals, LeaveTheOutputFolderAsItWas) {
    const SignalCase& c = GetParam();
    const auto previous = std::signal(SIGPIPE, SIG_IGN);  // listmidi may be gone before the listing is
    for (const char* listmidi : builds) {
        if (c.midilist && listmidi != builds[0]) break;  // one build of midilist
        SCOPED_TRACE(listmidi);
        const std::string dir = scratch_folder();
        if (c.needs_unnamed_file && (listmidi != builds[0] || !has_unnamed_temporary_files(dir))) {
            std::printf("%s: skipped for %s: without an unnamed temporary file, SIGKILL leaves the named one\n", c.name, listmidi);
            remove_tree(dir);
            continue;
        }
        write_file(dir + "/out.mid", "old");
        chmod((dir + "/out.mid").c_str(), 0644);
        if (c.signal_number == 0) write_file(dir + "/big.txt", big_listing);
        const std::string before = folder_state(dir);
        std::string err;
        EXPECT_EQ(run_and_end(listmidi, dir, c, err), c.status);
        EXPECT_EQ(escaped(err), escaped(c.err));
        EXPECT_EQ(folder_state(dir), before);
        remove_tree(dir);
    }
    std::signal(SIGPIPE, previous);
}

INSTANTIATE_TEST_SUITE_P(
    Listmidi, Signals,
    ::testing::Values(SignalCase{"SIGINT", SIGINT, 128 + SIGINT, "", false},
                      SignalCase{"SIGTERM", SIGTERM, 128 + SIGTERM, "", false},
                      SignalCase{"SIGHUP", SIGHUP, 128 + SIGHUP, "", false},
                      SignalCase{"SIGUSR1", SIGUSR1, 128 + SIGUSR1, "", false},
                      SignalCase{"SIGALRM", SIGALRM, 128 + SIGALRM, "", false},
                      SignalCase{"SIGPIPE, which is a broken output: a report and status 1", SIGPIPE, 1,
                                 "listmidi: cannot write out.mid: Broken pipe\n", false},
                      SignalCase{"SIGXFSZ from a file-size limit", 0, 128 + SIGXFSZ, "", false},
                      SignalCase{"SIGKILL", SIGKILL, 128 + SIGKILL, "", true},
                      // midilist replaces its output only at the end of the run, as listmidi does.
                      SignalCase{"midilist, SIGINT", SIGINT, 128 + SIGINT, "", false, true},
                      SignalCase{"midilist, SIGTERM", SIGTERM, 128 + SIGTERM, "", false, true},
                      SignalCase{"midilist, SIGHUP", SIGHUP, 128 + SIGHUP, "", false, true},
                      SignalCase{"midilist, SIGPIPE, which ends it as it ends any program", SIGPIPE, 128 + SIGPIPE, "", false, true},
                      SignalCase{"midilist, SIGKILL", SIGKILL, 128 + SIGKILL, "", true, true}));

// ---- Memory ----

// A variable-length quantity, most significant group first.
Bytes vlq(std::uint32_t value) {
    Bytes out(1, static_cast<char>(value & 0x7F));
    while ((value >>= 7) != 0) out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return out;
}

constexpr int memory_tracks = 16;

// Track n of the large listing, and the events of its chunk: 500,000 channel lines of both
// wordings, CR LF in places, a sysex message of 1.2 MB on one line of 3.6 MB (beyond the
// window and beyond the memory of a payload), and a text of a megabyte with escapes.
void large_track(int n, std::string& listing, Bytes& events) {
    static const char* const keywords[] = {"On", "Off", "Par", "PrCh", "Pb"};
    listing += "MTrk\n";
    std::uint32_t time = 0;
    for (int i = 0; i < 500000; ++i) {
        const int kind = (i + n) % 5;
        const int a = (i * 7 + n) % 128;
        const int b = (i * 13) % 128;
        const int channel = (i + n) % 16;
        const std::uint32_t step = static_cast<std::uint32_t>(i % 3 == 0 ? (i % 200) : 0);
        time += step;
        listing += std::to_string(time) + " " + keywords[kind] + " ch=" + std::to_string(channel + 1);
        events += vlq(step);
        switch (kind) {
            case 0: listing += " n=" + std::to_string(a) + " v=" + std::to_string(b); events += bytes({0x90 | channel, a, b}); break;
            case 1: listing += " note=" + std::to_string(a) + " vol=" + std::to_string(b); events += bytes({0x80 | channel, a, b}); break;
            case 2: listing += " c=" + std::to_string(a) + " v=" + std::to_string(b); events += bytes({0xB0 | channel, a, b}); break;
            case 3: listing += " p=" + std::to_string(a); events += bytes({0xC0 | channel, a}); break;
            default: listing += " v=" + std::to_string(b * 128 + a); events += bytes({0xE0 | channel, a, b}); break;
        }
        listing += i % 1000 == 0 ? "\r\n" : "\n";
    }
    listing += std::to_string(time) + " SysEx f0";
    events += bytes({0x00, 0xF0}) + vlq(1200001);
    for (int i = 0; i < 1200000; ++i) {
        const int byte = (i * 31 + n) % 128;
        static const char hex[] = "0123456789abcdef";
        listing += ' ';
        listing += hex[byte >> 4];
        listing += hex[byte & 15];
        events += static_cast<char>(byte);
    }
    listing += " f7\n";
    events += bytes({0xF7});
    listing += std::to_string(time) + " Meta Text \"";
    Bytes text;
    for (int i = 0; i < 1000000; ++i) {
        listing += i % 10 == 0 ? "\\n" : i % 10 == 1 ? "\\x01" : "a";
        text += i % 10 == 0 ? '\n' : i % 10 == 1 ? '\x01' : 'a';
    }
    listing += "\"\n";
    events += bytes({0x00, 0xFF, 0x01}) + vlq(static_cast<std::uint32_t>(text.size())) + text + end_of_track;
    listing += std::to_string(time) + " Meta TrkEnd\nTrkEnd\n";
}

// The sanitizers reserve terabytes of address space and keep memory of their own: there the
// peak resident memory is measured instead, against that of a tiny listing.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_space_limit_works = false;
#else
constexpr bool address_space_limit_works = true;
#endif

ProcessResult run_on_pipe(const std::string& dir, std::uint64_t address_space, void (*feed)(int fd)) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {"", "pipe2 failed", -1};
    std::thread writer([&] {
        feed(ends[1]);
        close(ends[1]);
    });
    ProcessOptions options;
    options.stdin_fd = ends[0];
    options.address_space = address_space;
    ProcessResult r = run_process(LISTMIDI_BIN, {"/dev/stdin", "out.mid"}, dir, "", options);
    close(ends[0]);  // a writer still writing gets EPIPE now
    writer.join();
    return r;
}

void write_all(int fd, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t put = write(fd, text.data() + at, text.size() - at);
        if (put <= 0) return;
        at += static_cast<std::size_t>(put);
    }
}

TEST(ListmidiMemory, AListingOf200MegabytesThroughAPipeTakesAtMost16Megabytes) {
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    const std::string dir = make_temp_dir();
    ProcessResult tiny{"", "", 0, 0};
    if (!address_space_limit_works) {
        tiny = run_on_pipe(dir, 0, [](int fd) { write_all(fd, small_listing); });
        ASSERT_EQ(tiny.status, 0) << tiny.err;
        std::printf("sanitizer build: no address-space limit; the peak resident memory is measured against %ld KB "
                    "for a tiny listing\n", tiny.max_rss_kb);
    }
    static std::size_t listing_size = 0;
    listing_size = 0;
    const ProcessResult r = run_on_pipe(dir, address_space_limit_works ? std::uint64_t{32} << 20 : 0, [](int fd) {
        std::string header = "MFile 1 " + std::to_string(memory_tracks) + " 96\n";
        write_all(fd, header);
        listing_size += header.size();
        for (int n = 0; n < memory_tracks; ++n) {
            std::string listing;
            Bytes events;
            large_track(n, listing, events);
            write_all(fd, listing);
            listing_size += listing.size();
        }
    });
    EXPECT_EQ(r.status, 0) << escaped(r.err);
    EXPECT_EQ(r.err, "");
    EXPECT_GE(listing_size, std::size_t{200} << 20);
    if (address_space_limit_works)
        EXPECT_LE(r.max_rss_kb, 16 * 1024);
    else
        EXPECT_LE(r.max_rss_kb - tiny.max_rss_kb, 16 * 1024);
    std::printf("listing of %zu MB: peak resident memory %ld KB\n", listing_size >> 20, r.max_rss_kb);
    Bytes expected = header_chunk(1, memory_tracks, 96);
    for (int n = 0; n < memory_tracks; ++n) {
        std::string listing;
        Bytes events;
        large_track(n, listing, events);
        expected += track_chunk(events);
    }
    const Bytes written = read_file(dir + "/out.mid");
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
    remove_tree(dir);
    std::signal(SIGPIPE, previous);
}

}  // namespace
