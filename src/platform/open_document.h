// Opens a file with the desktop's preferred program (xdg-open).
#pragma once

#include <string>

// Starts xdg-open on path without a shell and without waiting for it. False when the program
// could not be started; what the desktop then does with the file is not reported.
bool OpenDocument(const std::string& path);
