# find_package(midilist CONFIG): the imported target midilist::smf, the MIDI file library
# (libmidilist-smf.a) with <midilist/midifile.h> on its include path.
include(${CMAKE_CURRENT_LIST_DIR}/midilistTargets.cmake)
