// Where the program's files live: $QORVANE_HOME, else the directory of the executable.
#pragma once

#include <string>

// Without a trailing slash. Read once and then fixed for the life of the process, except
// that tests may set it.
const std::string& ProgramDirectory();
void SetProgramDirectory(const std::string& directory);
// Full path of the running executable.
std::string ExecutablePath();
// How ProgramDirectory finds the directory at its first call: $QORVANE_HOME when set and not
// empty, else the directory of the executable.
std::string FindProgramDirectory();
