// The dial-up line: is it up, which entries exist, dial one, hang up all. Each operation runs
// a command held in the [Dial] section (StatusCommand, ListCommand, ConnectCommand,
// DisconnectCommand; NetworkManager's nmcli by default). An empty command, or one that cannot
// be run, makes the operation a no-op: no connection is reported and the others fail. The
// password reaches the connect command on its standard input, never on its command line.
#pragma once

#include <string>
#include <vector>

inline constexpr int kMaxDialEntries = 20;
inline constexpr std::size_t kMaxEntryName = 256;
inline constexpr std::size_t kMaxStatusText = 255;

bool IsDialConnected();
// Up to 20 entry names, each cut to 256 characters; the number of entries, 0 on failure.
int ListDialEntries(std::vector<std::string>& names);
// Brings entry up and returns when it is up or has failed. On failure statusText (when given)
// holds the command's first line of output or "Undefined RAS Dial Error (%ld).", and the
// half-opened connection is taken down.
bool Dial(const std::string& entry, const std::string& phoneNumber, const std::string& userName,
          const std::string& password, std::string* statusText);
// Takes every active dial-up connection down; true when all went down (also when none was up).
bool HangUpAll(std::string* statusText);

// The automatic dial of a beginning session and of the engine start: dials EntrySelected with
// the configured account when no line is up.
void DialConfiguredEntry();
