// Runs a program without a shell: argument vector, text on its standard input (how secrets
// reach it; never its command line), its output collected, and a time limit.
#pragma once

#include <string>
#include <vector>

struct CommandResult {
    bool started = false;  // false: the program could not be run (missing, not executable)
    int exitStatus = -1;   // exit code; -1 when killed (time limit or signal)
    std::string output;    // standard output and standard error, at most 64 KiB
};

// argv[0] is looked up in PATH. The child gets input on standard input, then end of file; it
// is killed when it runs longer than timeoutMs.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input, int timeoutMs);

// Splits a command text at blanks into words (no shell, no quoting) and replaces every word
// that is exactly a key of the placeholder list ("{entry}") by its value, as one word.
std::vector<std::string> CommandWords(const std::string& text,
                                      const std::vector<std::pair<std::string, std::string>>& placeholders);
