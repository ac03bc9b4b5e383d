// Lists every file of the shared corpus of real Standard MIDI Files, from where it lies, under
// several flag sets. Every run must end in a whole listing with status 0, or in the listing up
// to a fault and exactly one report with status 1; every line must be a line of the listing.
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>

namespace {

std::vector<std::string> corpus_files() { return midi_files_below(MIDILIST_CORPUS); }

bool is_number(std::string_view text) {
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "1920" or "3:1:0", each field possibly negative.
bool is_time(std::string_view text) {
    for (int field = 0; field < 2; ++field) {
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) return field == 0 && is_number(text);
        if (!is_number(text.substr(0, colon))) return false;
        text.remove_prefix(colon + 1);
    }
    return is_number(text);
}

const std::set<std::string_view> event_keywords = {
    "On",     "Off",   "PoPr",   "Par",   "Pb",      "PrCh",    "ChPr",  "PolyPr", "Param", "ProgCh", "ChanPr",
    "SysEx",  "Arb",   "Meta",   "SeqNr", "SMPTE",   "Tempo",   "TimeSig", "KeySig", "SeqSpec",
};

// Empty when every line is a header, track or event line (or a continuation of a folded one);
// otherwise the first line that is not.
std::string first_strange_line(const std::string& listing, bool measure_times) {
    std::size_t start = 0;
    bool continued = false;
    while (start < listing.size()) {
        const std::size_t end = listing.find('\n', start);
        if (end == std::string::npos) return "(no newline at the end) " + listing.substr(start);
        const std::string_view line(listing.data() + start, end - start);
        start = end + 1;
        const bool was_continued = continued;
        continued = !line.empty() && line.back() == '\\';
        if (was_continued) {
            if (line.empty() || line[0] != '\t') return std::string(line);
            continue;
        }
        if (line == "MTrk" || line == "TrkEnd" || line.substr(0, 6) == "MFile ") continue;
        const std::size_t space = line.find(' ');
        const std::string_view time = line.substr(0, space);
        if (space == std::string_view::npos || !is_time(time)) return std::string(line);
        if (!measure_times && time.find(':') != std::string_view::npos) return std::string(line);
        const std::string_view rest = line.substr(space + 1);
        const std::string_view keyword = rest.substr(0, std::min(rest.find(' '), rest.find('\\')));
        if (event_keywords.count(keyword) == 0) return std::string(line);
    }
    return "";
}

std::size_t count_lines(const std::string& listing, const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = listing.find("\n" + line + "\n", at)) != std::string::npos; ++at) ++n;
    return n;
}

// Undoes the breaks of a folded listing. A break (backslash, newline, tab) stands for the
// space before a hex byte; in a quoted text it stands for nothing, and a guard backslash
// after it marks a space or a tab (printed as \x09) that follows.
std::string unfolded(const std::string& listing) {
    std::string out;
    bool in_text = false;  // the logical line so far holds a double quote
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        std::string_view line(listing.data() + start, end - start);
        const bool continuation = !out.empty() && out.back() == '\\';
        if (continuation) {
            out.pop_back();
            line.remove_prefix(1);  // the tab
            if (!in_text) {
                out += ' ';
            } else if (line.substr(0, 2) == "\\ " || line.substr(0, 5) == "\\\\x09") {
                line.remove_prefix(1);
            }
        } else {
            in_text = false;
        }
        in_text = in_text || line.find('"') != std::string_view::npos;
        out += line;
        if (line.empty() || line.back() != '\\') out += '\n';
        start = end + 1;
    }
    return out;
}

const std::vector<std::vector<std::string>> flag_sets = {{}, {"-nbv"}, {"-m"}, {"-f72"}};

// "12.345678" (with a minus sign for a negative time), or "3.2.120".
bool is_seconds(std::string_view text) {
    const std::size_t point = text.find('.');
    return point != std::string_view::npos && is_number(text.substr(0, point)) && text.size() - point - 1 == 6 &&
           is_number(text.substr(point + 1)) && text[point + 1] != '-';
}
bool is_bar_time(std::string_view text) {
    const std::size_t first = text.find('.');
    const std::size_t second = text.find('.', first + 1);
    return first != std::string_view::npos && second != std::string_view::npos && text[0] != '-' &&
           is_number(text.substr(0, first)) && is_number(text.substr(first + 1, second - first - 1)) &&
           is_number(text.substr(second + 1)) && text.substr(first + 1).find('-') == std::string_view::npos;
}

TEST(Corpus, HasFilesToList) {
    NEED_CORPUS(MIDILIST_CORPUS);
    EXPECT_GE(corpus_files().size(), 300u) << "corpus folder: " << MIDILIST_CORPUS;
}

TEST(Corpus, EveryFileListsInFullOrEndsInOneReport) {
    NEED_CORPUS(MIDILIST_CORPUS);
    std::size_t failed_runs = 0;
    for (const std::string& file : corpus_files()) {
        std::string plain;
        for (const auto& flags : flag_sets) {
            std::vector<std::string> args = flags;
            args.push_back(file);
            SCOPED_TRACE(file + (flags.empty() ? "" : " " + flags[0]));
            const ProcessResult r = run_process(MIDILIST_BIN, args, "/", "");
            ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status;
            if (r.status == 0) {
                EXPECT_EQ(r.err, "");
                // Every track that starts also ends; a fault may cut the last one short.
                EXPECT_EQ(count_lines("\n" + r.out, "MTrk"), count_lines("\n" + r.out, "TrkEnd"));
            } else {
                ++failed_runs;
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << escaped(r.err);
                EXPECT_TRUE(r.err.rfind("Error: ", 0) == 0) << escaped(r.err);
            }
            EXPECT_EQ(first_strange_line(r.out, !flags.empty() && flags[0] == "-nbv"), "");
            if (flags.empty()) plain = r.out;
            if (!flags.empty() && flags[0] == "-f72") {
                EXPECT_TRUE(unfolded(r.out) == plain) << "folded listing does not join back";
            }
        }
    }
    // The corpus holds files damaged on purpose; a sweep that fails none has not read them.
    EXPECT_GT(failed_runs, 0u);
}

// -s and -g change the time at the start of the event lines and nothing else: the same lines
// after it, the same header and track lines, the same report and status. A time in seconds
// never goes back within a track while its ticks go on; where a form has no value (a division
// of no seconds, a stretch without bars) the line keeps its tick time.
TEST(Corpus, TheTimeFormsOfTheWholeFileChangeOnlyTheTimes) {
    NEED_CORPUS(MIDILIST_CORPUS);
    std::size_t seconds_lines = 0, bar_lines = 0;
    for (const std::string& file : corpus_files()) {
        SCOPED_TRACE(file);
        const ProcessResult ticks = run_process(MIDILIST_BIN, {file}, "/", "");
        const std::vector<std::string_view> tick_lines = lines_of(ticks.out);
        for (const char* flag : {"-s", "-g"}) {
            SCOPED_TRACE(flag);
            const bool seconds = flag[1] == 's';
            const ProcessResult other = run_process(MIDILIST_BIN, {flag, file}, "/", "");
            EXPECT_EQ(other.status, ticks.status);
            EXPECT_EQ(other.err, ticks.err);
            const std::vector<std::string_view> lines = lines_of(other.out);
            ASSERT_EQ(lines.size(), tick_lines.size());
            double last_seconds = -1e300;
            long last_tick = 0;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const std::string_view line = lines[i], tick_line = tick_lines[i];
                const std::size_t space = line.find(' '), tick_space = tick_line.find(' ');
                const std::string_view time = line.substr(0, space), tick = tick_line.substr(0, tick_space);
                if (tick_space == std::string_view::npos || !is_time(tick)) {  // header, track and folded lines
                    EXPECT_EQ(line, tick_line);
                    if (line == "MTrk") last_seconds = -1e300;
                    continue;
                }
                ASSERT_NE(space, std::string_view::npos) << line;
                EXPECT_EQ(line.substr(space), tick_line.substr(tick_space));
                if (time == tick) continue;  // no value in this form
                if (seconds) {
                    ASSERT_TRUE(is_seconds(time)) << line;
                    const double value = std::stod(std::string(time));
                    const long tick_value = std::stol(std::string(tick));
                    if (last_seconds > -1e300 && tick_value >= last_tick) {
                        EXPECT_GE(value, last_seconds) << line;
                    }
                    last_seconds = value;
                    last_tick = tick_value;
                    ++seconds_lines;
                } else {
                    EXPECT_TRUE(is_bar_time(time)) << line;
                    ++bar_lines;
                }
            }
        }
    }
    EXPECT_GT(seconds_lines, 100000u);
    EXPECT_GT(bar_lines, 100000u);
}

// Several forms at once: each event line of -bsg is the times of -b, -s and -g on the same line,
// in that order, and the rest of the line; every other line, the report and the status are
// those of each form alone.
TEST(Corpus, SeveralFormsAreTheFieldsOfEachFormAlone) {
    NEED_CORPUS(MIDILIST_CORPUS);
    std::size_t lines_compared = 0;
    for (const std::string& file : corpus_files()) {
        SCOPED_TRACE(file);
        const ProcessResult all = run_process(MIDILIST_BIN, {"-bsg", file}, "/", "");
        std::vector<ProcessResult> alone;
        for (const char* flag : {"-b", "-s", "-g"}) alone.push_back(run_process(MIDILIST_BIN, {flag, file}, "/", ""));
        std::vector<std::vector<std::string_view>> alone_lines;
        for (const ProcessResult& r : alone) {
            EXPECT_EQ(r.status, all.status);
            EXPECT_EQ(r.err, all.err);
            alone_lines.push_back(lines_of(r.out));
        }
        const std::vector<std::string_view> lines = lines_of(all.out);
        for (const auto& other : alone_lines) ASSERT_EQ(other.size(), lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string expected;
            std::string_view rest;
            for (const auto& other : alone_lines) {
                const std::string_view line = other[i];
                const std::size_t space = line.find(' ');
                if (space == std::string_view::npos || !(is_time(line.substr(0, space)) || is_seconds(line.substr(0, space)) ||
                                                         is_bar_time(line.substr(0, space)))) {
                    expected.clear();  // header, track and folded lines: the same in every form
                    rest = line;
                    break;
                }
                expected += std::string(line.substr(0, space + 1));
                rest = line.substr(space + 1);
            }
            ASSERT_EQ(lines[i], expected + std::string(rest));
            ++lines_compared;
        }
    }
    EXPECT_GT(lines_compared, 100000u);
}

// The words that -w puts after a report: where the fault lies, in a track chunk or the header,
// and for garbage after the tracks the fault found there.
bool is_fault_place(std::string_view added) {
    auto number_then = [&](std::string_view lead, std::string_view& rest) {
        if (!rest.starts_with(lead)) return false;
        rest.remove_prefix(lead.size());
        const std::size_t end = std::min(rest.find_first_not_of("0123456789"), rest.size());
        if (end == 0) return false;
        rest.remove_prefix(end);
        return true;
    };
    std::string_view rest = added;
    if (!rest.starts_with(" (") || !rest.ends_with(")\n")) return false;
    rest = rest.substr(2, rest.size() - 4);
    const std::size_t at = rest.find(" at byte ");
    const bool garbage = at != std::string_view::npos;
    rest.remove_prefix(garbage ? at + 1 : 0);
    if (!number_then(garbage ? "at byte " : "byte ", rest)) return false;
    if (rest == (garbage ? ", in the header" : ", header")) return true;
    return number_then(garbage ? ", in track " : ", track ", rest) && rest.empty();
}

// -w changes no line and no status of any file, track by track or with -a; the report of every
// damaged file gets where its fault lies after its words, the same with -a.
TEST(Corpus, WhereChangesNoLineAndPlacesEveryFault) {
    NEED_CORPUS(MIDILIST_CORPUS);
    std::size_t placed = 0, garbage = 0;
    for (const std::string& file : corpus_files()) {
        SCOPED_TRACE(file);
        const ProcessResult plain = run_process(MIDILIST_BIN, {file}, "/", "");
        const ProcessResult where = run_process(MIDILIST_BIN, {"-w", file}, "/", "");
        EXPECT_EQ(where.status, plain.status);
        EXPECT_TRUE(where.out == plain.out) << "-w lists other lines";
        if (plain.status == 0) {
            EXPECT_EQ(where.err, "");
        } else {
            const std::string words = plain.err.substr(0, plain.err.size() - 1);  // without its newline
            ASSERT_EQ(where.err.substr(0, words.size()), words) << escaped(where.err);
            EXPECT_TRUE(is_fault_place(std::string_view(where.err).substr(words.size()))) << escaped(where.err);
            ++placed;
            if (words == "Error: Garbage at end") ++garbage;
        }
        const ProcessResult all = run_process(MIDILIST_BIN, {"-aw", file}, "/", "");
        EXPECT_EQ(all.status, plain.status);
        EXPECT_EQ(escaped(all.err), escaped(where.err));
    }
    // The corpus holds files damaged on purpose, some with bytes after their last track.
    EXPECT_GT(placed, 0u);
    EXPECT_GT(garbage, 0u);
}

// read_many, the library's example of reader objects in threads, reads the whole corpus at once
// and tells for each file, in order, what midilist's listing of it holds: the number of event
// lines, or the report. Under ThreadSanitizer too (tools/check.sh).
TEST(Corpus, ReadManyReadsEveryFileAtOnceAsMidilistListsIt) {
    NEED_CORPUS(MIDILIST_CORPUS);
    const std::vector<std::string> files = corpus_files();
    const ProcessResult many = run_process(READ_MANY_BIN, files, "/", "");
    std::string expected;
    int status = 0;
    for (const std::string& file : files) {
        const ProcessResult r = run_process(MIDILIST_BIN, {file}, "/", "");
        std::size_t events = 0;
        for (const std::string_view line : lines_of(r.out))
            if (line != "MTrk" && line != "TrkEnd" && !line.starts_with("MFile ")) ++events;
        if (r.status == 0) {
            expected += file + ": " + std::to_string(events) + " events\n";
        } else {
            expected += file + ": " + r.err;  // one line, with its newline
            status = 1;
        }
    }
    EXPECT_EQ(many.err, "");
    EXPECT_EQ(many.status, status);
    EXPECT_TRUE(many.out == expected) << "read_many says\n" << many.out << "\nmidilist\n" << expected;
    EXPECT_EQ(status, 1) << "the corpus holds damaged files";
    // -q reads and prints nothing, and fails as the files do.
    std::vector<std::string> quiet = {"-q"};
    quiet.insert(quiet.end(), files.begin(), files.end());
    const ProcessResult q = run_process(READ_MANY_BIN, quiet, "/", "");
    EXPECT_EQ(q.out, "");
    EXPECT_EQ(q.status, status);
}

}  // namespace
