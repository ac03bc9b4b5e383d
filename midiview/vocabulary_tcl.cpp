// vocabulary_tcl.cpp: writes the words of the listing that midiview reads as a Tcl table, from
// the tables that midilist prints with (listing/vocabulary.h), so that a change of wording is
// still one edit there. The build runs it and puts its output into the viewer.
// usage: midiview_vocabulary OUTPUT.tcl
#include "vocabulary.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A word goes into the viewer's code as a Tcl word and a switch pattern: only letters, digits,
// '=' and '#' are taken, so that no wording can ever change what the viewer's code does.
bool plain_word(const char* word) {
    if (word == nullptr || word[0] == '\0') return false;
    for (const char* c = word; *c != '\0'; ++c)
        if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '=' || *c == '#'))
            return false;
    return true;
}

// The lead of a field without its space (" ch=" gives "ch="): the viewer splits a line on spaces.
std::string field_word(const ListingField& field) {
    const char* lead = field.lead[short_wording];
    return lead[0] == ' ' ? std::string(lead + 1) : std::string(lead);
}

const LineKind& channel_kind(std::uint8_t code) {
    for (const LineKind& kind : channel_line_kinds)
        if (kind.code == code) return kind;
    std::fprintf(stderr, "midiview_vocabulary: no channel line of status %02X\n", code);
    std::exit(1);
}

struct Entry {
    const char* name;  // the name the viewer knows the word by
    std::string word;  // the listing's word
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: midiview_vocabulary OUTPUT.tcl\n");
        return 1;
    }
    const LineKind& note_on = channel_kind(0x90);
    const Entry entries[] = {
        {"header", header_keyword},
        {"trackStart", track_start_line},
        {"trackEnd", track_end_line},
        {"meta", meta_keyword},
        {"on", note_on.keyword[short_wording]},
        {"off", channel_kind(0x80).keyword[short_wording]},
        {"keyPressure", channel_kind(0xA0).keyword[short_wording]},
        {"control", channel_kind(0xB0).keyword[short_wording]},
        {"bend", channel_kind(0xE0).keyword[short_wording]},
        {"program", channel_kind(0xC0).keyword[short_wording]},
        {"channelPressure", channel_kind(0xD0).keyword[short_wording]},
        {"tempo", tempo_line.keyword[short_wording]},
        {"timeSignature", time_signature_line.keyword[short_wording]},
        {"text", text_meta_labels[1]},
        {"trackName", text_meta_labels[3]},
        {"lyric", text_meta_labels[5]},
        {"marker", text_meta_labels[6]},
        {"cue", text_meta_labels[7]},
        {"sequenceName", sequence_name_label},
        {"channelField", field_word(note_on.fields[0])},
        {"keyField", field_word(note_on.fields[1])},
        {"velocityField", field_word(note_on.fields[2])},
        {"programField", field_word(channel_kind(0xC0).fields[1])},
        {"controllerField", field_word(channel_kind(0xB0).fields[1])},
        {"valueField", field_word(channel_kind(0xB0).fields[2])},
    };
    std::string out =
        "# The words of midilist's listing that midiview reads, written by the build from the tables\n"
        "# that midilist prints with (listing/vocabulary.cpp): do not edit.\n"
        "namespace eval midiview {\n"
        "    variable vocabulary {\n";
    for (const Entry& entry : entries) {
        if (!plain_word(entry.word.c_str())) {
            std::fprintf(stderr, "midiview_vocabulary: the word '%s' of %s is not a plain word\n", entry.word.c_str(), entry.name);
            return 1;
        }
        out += "        " + std::string(entry.name) + " " + entry.word + "\n";
    }
    out += "    }\n    variable pitchNames {";
    for (std::size_t i = 0; i < 12; ++i) {
        if (!plain_word(note_name_table[i])) {
            std::fprintf(stderr, "midiview_vocabulary: the note name '%s' is not a plain word\n", note_name_table[i]);
            return 1;
        }
        out += (i == 0 ? "" : " ") + std::string(note_name_table[i]);
    }
    out += "}\n}\n";
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "midiview_vocabulary: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    return 0;
}
