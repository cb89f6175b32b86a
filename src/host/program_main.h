// The qorvane program's work after its entry: the role chosen by the command line. An entry
// that brings a user interface installs its console factory first.
#pragma once

int RunProgram(int argc, char** argv);
