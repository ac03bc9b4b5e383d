// midifile.hpp: owning handles of the library's objects for C++ programs, which free the
// object when they go: mf::Reader, mf::TimeMap and mf::Writer, each a std::unique_ptr that is
// empty when there was no memory for the object. Everything else is the C interface of
// <midilist/midifile.h>, called with .get().
#pragma once

#include <midilist/midifile.h>

#include <memory>

namespace mf {

struct ReaderFree {
    void operator()(MfReader* reader) const noexcept { mf_reader_free(reader); }
};
struct TimeMapFree {
    void operator()(MfTimeMap* map) const noexcept { mf_time_map_free(map); }
};
struct WriterFree {
    void operator()(MfWriter* writer) const noexcept { mf_writer_free(writer); }
};

using Reader = std::unique_ptr<MfReader, ReaderFree>;
using TimeMap = std::unique_ptr<MfTimeMap, TimeMapFree>;
using Writer = std::unique_ptr<MfWriter, WriterFree>;

inline Reader make_reader() { return Reader(mf_reader_new()); }
inline TimeMap make_time_map() { return TimeMap(mf_time_map_new()); }
inline Writer make_writer() { return Writer(mf_writer_new()); }

}  // namespace mf
