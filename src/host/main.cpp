// Entry of the qorvane program: the role is chosen by the command line.
#include <strings.h>

#include <cstdio>
#include <string>

#include "host/service_mode.h"

namespace {

// Roles that need the console; they come with it.
constexpr const char* kConsoleRoles[] = {"-uninstall", "-uninstsvr", "-installsvr", "-update", "-reset"};

constexpr int kExitUsage = 2;

// The whole tail after the program path must equal an option (in any letter case).
std::string CommandTail(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    return tail;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tail = CommandTail(argc, argv);
    if (strcasecmp(tail.c_str(), "-service") == 0) return RunServiceMode();
    for (const char* role : kConsoleRoles) {
        if (strcasecmp(tail.c_str(), role) == 0) {
            std::fprintf(stderr, "qorvane: %s comes with the console, which this build does not contain.\n",
                         role);
            return kExitUsage;
        }
    }
    std::fprintf(stderr,
                 "usage: qorvane -service\n"
                 "  Runs the proxy engine in the foreground until SIGTERM or SIGINT. Settings are read from\n"
                 "  Qorvane.ini in $QORVANE_HOME, else in the directory of the program.\n");
    return kExitUsage;
}
