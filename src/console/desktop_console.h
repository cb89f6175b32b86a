// The desktop console: the console role's user interface as a Qt application with the main
// window and its tray icon.
#pragma once

#include <memory>

#include "host/console_ui.h"

// Remembers the program's arguments for the application object and installs the desktop
// console's factory. Without a display the factory gives the headless form.
void InstallDesktopConsole(int& argc, char** argv);
// The desktop form; a QApplication must be creatable (a display or QT_QPA_PLATFORM).
std::unique_ptr<ConsoleUi> MakeDesktopConsoleUi();
// Whether a graphical session is there to show the console on.
bool DesktopAvailable();
