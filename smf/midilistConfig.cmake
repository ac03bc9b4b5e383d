# find_package(midilist CONFIG): the imported targets midilist::smf, the MIDI file library
# (libmidilist-smf.a), and midilist::smf-shared, the same as a shared library
# (libmidilist-smf.so.0.N), each with <midilist/midifile.h> on its include path.
include(${CMAKE_CURRENT_LIST_DIR}/midilistTargets.cmake)
