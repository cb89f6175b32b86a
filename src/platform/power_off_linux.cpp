// Power-off through the service manager (or the configured command).
#include "platform/power_off.h"

#include "platform/command_runner.h"

namespace {
// Splits the command into words, runs it with a time limit and turns the outcome into true or a
// short error text.
constexpr int kPowerOffTimeoutMs = 30000;
}

bool PowerOffMachine(const std::string& command, std::string* error) {
    std::vector<std::string> argv = CommandWords(command, {});
    if (argv.empty()) {
        if (error) *error = "no power-off command";
        return false;
    }
    CommandResult result = RunCommand(argv, "", kPowerOffTimeoutMs);
    if (result.started && result.exitStatus == 0) return true;
    if (error) {
        // Output of a failed command is cut to its first line; without a newline, find gives npos
        // and substr keeps it whole.
        if (!result.started)
            *error = argv[0] + ": cannot be run";
        else
            *error = result.output.empty() ? argv[0] + " failed (" + std::to_string(result.exitStatus) + ")"
                                           : result.output.substr(0, result.output.find('\n'));
    }
    return false;
}
