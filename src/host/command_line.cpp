// Matching the command line against the options, in the order they are tried.
#include "host/command_line.h"

#include <strings.h>

namespace {

// Joins the program's arguments into one string and looks it up in a table of options to choose
// the role.
struct Option {
    const char* text;
    Role role;
};
constexpr Option kOptions[] = {
    {"-uninstall", Role::kUninstall}, {"-uninstsvr", Role::kUninstallService},
    {"-installsvr", Role::kInstallService}, {"-service", Role::kService},
    {"-update", Role::kUpdate}, {"-reset", Role::kReset},
};

}  // namespace

Role ParseRole(const std::string& tail) {
    // With the whole tail compared, "-UPDATE" gives kUpdate, but "-update now" matches nothing.
    for (const Option& option : kOptions)
        if (strcasecmp(tail.c_str(), option.text) == 0) return option.role;
    return Role::kConsole;
}

std::string CommandTail(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        // No blank is added at either end, which would spoil the exact match.
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    return tail;
}
