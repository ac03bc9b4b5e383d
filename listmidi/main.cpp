// main.cpp: listmidi turns a listing made by midilist back into a Standard MIDI File.
#include "listmidi.h"

int main(int argc, char** argv) { return run_listmidi(argc, argv); }
