// Entry of the qorvane program with the desktop console: the console role opens the main
// window when a desktop is there; every other role is unchanged.
#include "console/desktop_console.h"
#include "host/program_main.h"

int main(int argc, char** argv) {
    InstallDesktopConsole(argc, argv);
    return RunProgram(argc, argv);
}
