// The role of the qorvane program, chosen by the command line.
#include "host/program_main.h"

#include "config/settings.h"
#include "host/command_line.h"
#include "host/console_control.h"
#include "host/console_role.h"
#include "host/service_mode.h"

int RunProgram(int argc, char** argv) {
    // Loaded before the role is chosen, so every branch starts with the settings in memory.
    gSettings.Load();
    switch (ParseRole(CommandTail(argc, argv))) {
        case Role::kUninstall:
            return RunUninstall();
        case Role::kUninstallService:
            // The result does not decide anything: the console opens afterwards either way, unlike
            // kUninstall, whose result ends the program.
            RunUninstallService();
            return RunConsole();
        case Role::kInstallService:
            return RunInstallService();
        case Role::kService:
            return RunServiceMode();
        case Role::kUpdate:
            return RunConsoleRequest(kControlReload);
        case Role::kReset:
            return RunConsoleRequest(kControlReset);
        case Role::kConsole:
            break;
    }
    // Reached by kConsole through its break; the switch has no default, so the compiler can warn
    // about an unhandled role.
    return RunConsole();
}
