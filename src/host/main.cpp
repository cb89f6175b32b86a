// Entry of the qorvane program. The engine and every role live here without Qt; on a desktop
// the roles that may show a window are handed to qorvane-console, the same program with the
// desktop console, so that the service never loads the window system's libraries (their
// per-thread storage alone would cost every pool worker pages).
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/command_line.h"
#include "host/program_main.h"
#include "platform/program_dir.h"

namespace {

bool DesktopPresent() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// Replaces this process with qorvane-console beside the executable; returns when there is none
// or it cannot be started (the role then runs here, headless).
void HandOverToDesktopConsole(char** argv) {
    std::string path = ExecutablePath();
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    std::string console = path.substr(0, slash + 1) + "qorvane-console";
    if (::access(console.c_str(), X_OK) == 0) ::execv(console.c_str(), argv);
}

}  // namespace

int main(int argc, char** argv) {
    if (ParseRole(CommandTail(argc, argv)) != Role::kService && DesktopPresent()) HandOverToDesktopConsole(argv);
    return RunProgram(argc, argv);
}
