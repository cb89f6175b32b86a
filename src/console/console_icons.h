// The console's pictures: the program icon and the three tray icons, drawn as SVG files in the
// program directory's icons/ folder.
#pragma once

#include <QIcon>

QIcon ProgramIcon();
// index 0, 1 or 2: the tray animation's pictures.
QIcon TrayIcon(int index);
