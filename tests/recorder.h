// recorder.h: hooks that log one short line per call ("note_on 0 60 64 @16"), an in-memory
// byte source, and a reset of every hook and setting of the library.
#pragma once

#include "smf_bytes.h"

#include <string>

// Empties every hook, setting and counter, and the recorded trace.
void reset_library();

// Mf_getc reads these bytes, then returns -1 for ever.
void feed(const Bytes& input);
// Bytes of the input not yet read.
std::size_t unread_bytes();

// Sets every reporting hook (not Mf_on_error) to one that appends a line to the trace.
void install_recorder();
// The lines recorded so far, each ending in "\n".
const std::string& trace();

// An Mf_on_error that prints "error: <message>" on the standard error stream, for death tests.
void print_error_for_death_test(const char* message);
