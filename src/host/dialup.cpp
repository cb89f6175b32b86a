// Dial-up through configurable commands.
#include "host/dialup.h"

#include <cstdio>
#include <mutex>
#include <sstream>

#include "config/profile_file.h"
#include "config/settings.h"
#include "platform/command_runner.h"

namespace {

// Queries, raises and drops dial-up connections by running external commands, each looked up in
// the [Dial] section at every call. Run fills in the placeholders and executes the command; an
// operation succeeds when the command started and exited with 0. ActiveConnections turns the
// status output into names, which IsDialConnected tests and HangUpAll takes down one by one. Dial
// hangs up again after a failed attempt, and DialConfiguredEntry dials only when no line is up. No
// connection state is kept between calls.
constexpr int kDialTimeoutMs = 120000;
constexpr int kQueryTimeoutMs = 30000;

// key is looked up in the [Dial] section; fallback is the command line used when the section does
// not set it.
struct DialCommand {
    const char* key;
    const char* fallback;
};
constexpr DialCommand kStatusCommand{"StatusCommand", "nmcli -t -f NAME,TYPE connection show --active"};
constexpr DialCommand kListCommand{"ListCommand", "nmcli -t -f NAME connection show"};
constexpr DialCommand kConnectCommand{"ConnectCommand", "nmcli --ask connection up id {entry}"};
constexpr DialCommand kDisconnectCommand{"DisconnectCommand", "nmcli connection down id {entry}"};

// Kinds of connection that count as a dial-up line in the status command's "NAME:TYPE" lines.
constexpr const char* kDialKinds[] = {"gsm", "cdma", "pppoe", "bluetooth", "vpn", "wireguard", "ppp"};

// Read at every call, like a library loaded by name each time: a changed command applies at
// once.
std::string CommandText(const DialCommand& command) {
    return ReadProfileString(Settings::IniPath(), "Dial", command.key, command.fallback);
}

// An empty command runs nothing and returns a default result, which the callers handle like a
// command that could not start.
CommandResult Run(const DialCommand& command, const std::vector<std::pair<std::string, std::string>>& values,
                  const std::string& input, int timeoutMs) {
    std::vector<std::string> words = CommandWords(CommandText(command), values);
    if (words.empty()) return CommandResult{};
    return RunCommand(words, input, timeoutMs);
}

// nmcli's terse form escapes ':' and '\' with a backslash. Splits a line into its fields.
std::vector<std::string> TerseFields(const std::string& line) {
    // Starts with one empty field, so front() and back() are valid even for an empty line. For
    // example, Home\:1:gsm gives "Home:1" and "gsm"; a lone backslash at the end of the line is
    // kept as it is.
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            fields.back() += line[++i];
        } else if (line[i] == ':') {
            fields.emplace_back();
        } else {
            fields.back() += line[i];
        }
    }
    return fields;
}

// Drops empty lines and a trailing carriage return, so each line returned has at least one
// character.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

bool IsDialKind(const std::string& kind) {
    for (const char* k : kDialKinds)
        if (kind == k) return true;
    return false;
}

// The active dial-up connections (at most 20); false when the status command failed.
bool ActiveConnections(std::vector<std::string>& names, long& failure) {
    CommandResult result = Run(kStatusCommand, {}, "", kQueryTimeoutMs);
    // Set before the success check, so that HangUpAll can put the exit status into its error text.
    failure = result.exitStatus;
    if (!result.started || result.exitStatus != 0) return false;
    for (const std::string& line : Lines(result.output)) {
        if (names.size() >= static_cast<std::size_t>(kMaxDialEntries)) break;
        std::vector<std::string> fields = TerseFields(line);
        // A line without a kind is a connection name as it stands (a site's own script).
        if (fields.size() >= 2 && !IsDialKind(fields.back())) continue;
        // "Office:vpn" adds Office and a bare "Office" does too, while "Lan:ethernet" was skipped
        // above because its last field is not a dial kind.
        names.push_back(fields.front());
    }
    return true;
}

// Prefers the command's own first line of output, cut to kMaxStatusText. format is used only when
// there was no output and must hold exactly one %ld, for the exit status.
void SetStatus(std::string* statusText, const CommandResult& result, const char* format) {
    if (statusText == nullptr) return;
    std::vector<std::string> lines = Lines(result.output);
    if (!lines.empty()) {
        *statusText = lines.front().substr(0, kMaxStatusText);
        return;
    }
    char text[kMaxStatusText + 1];
    std::snprintf(text, sizeof text, format, static_cast<long>(result.exitStatus));
    *statusText = text;
}

bool HangUp(const std::string& entry, std::string* statusText) {
    CommandResult result = Run(kDisconnectCommand, {{"{entry}", entry}}, "", kQueryTimeoutMs);
    if (result.started && result.exitStatus == 0) return true;
    SetStatus(statusText, result, "Undefined RAS HangUp Error (%ld).");
    return false;
}

}  // namespace

// A failed status command also reads as not connected, so DialConfiguredEntry then goes on to
// dial.
bool IsDialConnected() {
    std::vector<std::string> names;
    long failure = 0;
    return ActiveConnections(names, failure) && !names.empty();
}

int ListDialEntries(std::vector<std::string>& names) {
    names.clear();
    CommandResult result = Run(kListCommand, {}, "", kQueryTimeoutMs);
    if (!result.started || result.exitStatus != 0) return 0;
    for (const std::string& line : Lines(result.output)) {
        if (names.size() >= static_cast<std::size_t>(kMaxDialEntries)) break;
        names.push_back(TerseFields(line).front().substr(0, kMaxEntryName));
    }
    return static_cast<int>(names.size());
}

bool Dial(const std::string& entry, const std::string& phoneNumber, const std::string& userName,
          const std::string& password, std::string* statusText) {
    std::vector<std::pair<std::string, std::string>> values{
        {"{entry}", entry}, {"{phone}", phoneNumber}, {"{user}", userName}};
    // The newline ends the password line for a command that reads it from standard input. Without
    // a password the input stays empty rather than holding a blank line.
    std::string input = password.empty() ? std::string() : password + "\n";
    CommandResult result = Run(kConnectCommand, values, input, kDialTimeoutMs);
    if (result.started && result.exitStatus == 0) return true;
    if (!result.started) return false;  // no dial-up facility: nothing to report or undo
    SetStatus(statusText, result, "Undefined RAS Dial Error (%ld).");
    // Clears what the failed attempt may have left open. The null status keeps a hang-up error
    // from replacing the dial error just stored.
    HangUp(entry, nullptr);
    return false;
}

bool HangUpAll(std::string* statusText) {
    std::vector<std::string> names;
    long failure = 0;
    if (!ActiveConnections(names, failure)) {
        if (statusText != nullptr) {
            char text[kMaxStatusText + 1];
            std::snprintf(text, sizeof text, "Undefined RAS Enum Connections error (%ld).", failure);
            *statusText = text;
        }
        return false;
    }
    bool all = true;
    // HangUp stands left of && so that it runs for every name, even after a failure. With three
    // names and the second failing, all goes true, false, false, and statusText keeps the text of
    // the last failure.
    for (const std::string& name : names) all = HangUp(name, statusText) && all;
    return all;
}

void DialConfiguredEntry() {
    if (IsDialConnected()) return;
    std::string status;
    // status stays empty when the connect command could not start, so a machine without a dial
    // program prints nothing here.
    if (!Dial(gSettings.EntrySelected, "", gSettings.DialUserName, gSettings.DialPassword, &status) &&
        !status.empty())
        std::fprintf(stderr, "dial-up: %s: %s\n", gSettings.EntrySelected, status.c_str());
}
