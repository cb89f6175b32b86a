// Entry of the qorvane program without the desktop console: the role is chosen by the command
// line; the console role runs headless.
#include "host/program_main.h"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
