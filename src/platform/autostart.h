// The desktop's autostart entry that starts the console when the user logs in
// (XDG autostart: $XDG_CONFIG_HOME/autostart/qorvane.desktop, by default under ~/.config).
#pragma once

#include <string>

// Full path of the entry; empty when neither XDG_CONFIG_HOME nor a home directory is known.
std::string AutostartEntryPath();

// True when the entry exists and is not empty.
bool AutostartEntryPresent();

// Creates or replaces the entry so that it starts executable. False when it cannot be written.
bool WriteAutostartEntry(const std::string& executable);

// Removes the entry; true also when there was none.
bool RemoveAutostartEntry();

// When the entry is present, points its Exec line at executable (so that a moved program keeps
// starting) and returns true; returns false when there is no entry. Other lines of the entry,
// which the desktop or the user may have added, are kept.
bool RefreshAutostartEntry(const std::string& executable);

// The Exec value for executable, quoted as desktop entries require.
std::string AutostartExecValue(const std::string& executable);
