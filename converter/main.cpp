// main.cpp: midilist lists a Standard MIDI File as text, one line per event.
#include "midilist.h"

int main(int argc, char** argv) { return run_midilist(argc, argv); }
