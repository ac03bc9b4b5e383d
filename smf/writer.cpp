// writer.cpp: the writer of Standard MIDI Files.
#include "internal.h"

std::int16_t Mf_use_running_status = 0;  // nonzero: leave out a repeated channel status byte
