// The runtime directory that holds the channel's sockets and the single-instance lock.
#pragma once

#include <sys/types.h>

#include <string>

// $QORVANE_RUNTIME_DIR when set; else $RUNTIME_DIRECTORY (given by systemd's
// RuntimeDirectory=); else $XDG_RUNTIME_DIR/qorvane; else SystemRuntimeDirectory() for root
// and /tmp/qorvane-UID for others. No trailing slash.
std::string RuntimeDirectory();
// The system service's directory, where a console also looks when its own has no engine.
inline constexpr const char* kSystemRuntimeDirectory = "/run/qorvane";
// kSystemRuntimeDirectory, or $QORVANE_SYSTEM_RUNTIME_DIR when set (tests point it into their
// own directory, so that a service running on the machine is not taken for theirs).
std::string SystemRuntimeDirectory();
// Creates dir if needed and makes sure this user owns it and no one else can write to it:
// mode 0700, or 0750 with group when group is not (gid_t)-1. False (errno set) when the path
// is not a directory of this user's.
bool PrepareRuntimeDirectory(const std::string& dir, gid_t group);
