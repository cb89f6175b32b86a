// Values the socket layer reads on every call without touching Settings; refreshed after
// every settings load and save.
#pragma once

#include <string>

struct Settings;

// Idle time-out in seconds; 0 or less means none. 60 before any settings are loaded.
int IdleTimeoutSeconds();
bool BugTraceEnabled();
std::string ServerBindIp();
std::string LogFolder();

void RefreshMirrors(const Settings& settings);
// For tests.
void SetIdleTimeoutSeconds(int seconds);
void SetBugTraceEnabled(bool on);
void SetLogFolder(const std::string& folder);
