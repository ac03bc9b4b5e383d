// decoder.cpp: the track event decoder of the hook interface. One call reads one "MTrk"
// chunk through the decoder's steps (decode.h) over Mf_getc, and reports every item of it
// through its hook: channel messages, system-exclusive messages and F7 packets (joined on
// request), and meta events, dispatched by type.
#include "internal.h"
#include "wrap.h"

#include <cstdio>

// A fixed-layout meta event shorter than its layout goes to Mf_on_meta_other with the bytes
// it has (decode.h).
void dispatch_meta_event(std::int16_t type) {
    const std::uint8_t* p = message_bytes();
    const std::int32_t length = message_length();
    const std::int32_t kind = decoder::meta_kind(type, length);
    std::int32_t v[5] = {};
    decoder::meta_values(kind, p, v);
    switch (kind) {
        case MF_SEQUENCE_NUMBER: call_hook(Mf_on_sequence_number, wrap16(v[0])); return;
        case MF_END_OF_TRACK: call_hook(Mf_on_end_of_track); return;
        case MF_TEMPO: call_hook(Mf_on_tempo, v[0]); return;
        case MF_SMPTE_OFFSET:
            call_hook(Mf_on_smpte_offset, wrap16(v[0]), wrap16(v[1]), wrap16(v[2]), wrap16(v[3]), wrap16(v[4]));
            return;
        case MF_TIME_SIGNATURE: call_hook(Mf_on_time_signature, wrap16(v[0]), wrap16(v[1]), wrap16(v[2]), wrap16(v[3])); return;
        case MF_KEY_SIGNATURE: call_hook(Mf_on_key_signature, wrap16(v[0]), wrap16(v[1])); return;
        case MF_SEQUENCER_SPECIFIC: call_hook(Mf_on_sequencer_specific, length, p); return;
        case MF_TEXT: call_hook(Mf_on_text, type, length, p); return;
        default: call_hook(Mf_on_meta_other, type, length, p); return;
    }
}

void deliver_sysex() { call_hook(Mf_on_sysex, message_length(), message_bytes()); }

[[noreturn]] void report_bad_byte(std::int16_t byte) {
    static char message[sizeof "unexpected byte: 0xff"];
    std::snprintf(message, sizeof message, "unexpected byte: 0x%02x", static_cast<unsigned>(byte & 0xFF));
    mf_fatal(message);
}

// The chunk's tag and length and its start hook, every event while the count lasts, and its
// end hook.
std::int16_t read_track_chunk() {
    HookSource s;
    hook_reader.phase = decoder::Phase::track_tag;
    if (decoder::read_track_head(s) == decoder::Step::end) return 0;
    while (Mf_bytes_left > 0) decoder::read_event(s);
    decoder::step(s);  // the track end
    return 1;
}
