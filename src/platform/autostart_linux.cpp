// XDG autostart entry of the console.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/autostart.h"
#include "platform/file_io.h"

namespace {

// Manages one desktop entry file that starts the program at login: it can be written, checked,
// removed, or pointed at a new program path. The file itself is the only state; each call works
// out its path afresh from the environment, and an empty path means there is no place for an
// entry. Writing replaces the whole text, while refreshing normally changes just the Exec line.
constexpr std::size_t kMaxEntrySize = 65536;

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 also when the user has no record, so found must be checked too. pw_dir
    // points into buffer; the returned string copies it before buffer goes.
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string ConfigHome() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return config;  // the XDG rule: a relative value is ignored
    std::string home = HomeDirectory();
    return home.empty() ? std::string() : home + "/.config";
}

bool MakeDirectory(const std::string& path) {
    // A directory that already exists counts as made. mkdir creates one level only, so the parent
    // must be there first.
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
    return false;
}

std::string EntryText(const std::string& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Qorvane\n"
           "Comment=Proxy server for the local network\n"
           "Exec=" +
           AutostartExecValue(executable) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace

std::string AutostartEntryPath() {
    std::string config = ConfigHome();
    return config.empty() ? std::string() : config + "/autostart/qorvane.desktop";
}

bool AutostartEntryPresent() {
    std::string path = AutostartEntryPath();
    struct stat st {};
    // An empty file counts as no entry, so RefreshAutostartEntry leaves it alone.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::string AutostartExecValue(const std::string& executable) {
    // The program is one quoted argument: inside the quotes ", `, $ and \ take a backslash; "%"
    // is doubled because Exec gives it a meaning of its own. The key-file layer then doubles
    // every backslash once more.
    std::string quoted = "\"";
    for (char c : executable) {
        // A program path of /opt/a$b becomes "/opt/a\$b" in this pass, and "/opt/a\\$b" after the
        // second.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        if (c == '\n' || c == '\r') continue;  // cannot stand in a key file line
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        // Both passes together turn one backslash of the path into four.
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

bool WriteAutostartEntry(const std::string& executable) {
    std::string config = ConfigHome();
    if (config.empty()) return false;
    // Order matters: autostart can only be created once the configuration directory exists.
    if (!MakeDirectory(config) || !MakeDirectory(config + "/autostart")) return false;
    return ReplaceFileAtomically(AutostartEntryPath(), EntryText(executable), 0644);
}

bool RemoveAutostartEntry() {
    std::string path = AutostartEntryPath();
    if (path.empty()) return true;
    // An entry that is already gone is the wanted state, so ENOENT is a success.
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool RefreshAutostartEntry(const std::string& executable) {
    if (!AutostartEntryPresent()) return false;
    std::string path = AutostartEntryPath();
    std::string text;
    // An entry that cannot be read is reported like a missing one and stays untouched.
    if (!ReadRegularFile(path, kMaxEntrySize, text)) return false;

    const std::string wanted = "Exec=" + AutostartExecValue(executable);
    std::string updated;
    bool sawExec = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its line feed; it then runs to the end of the text.
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        // Matches only at the start of the line, so "TryExec=" is kept as it is.
        if (line.rfind("Exec=", 0) == 0) {
            // The first Exec line is replaced in its place and later ones are dropped, which
            // leaves exactly one.
            if (sawExec) continue;
            line = wanted;
            sawExec = true;
        }
        updated += line;
        updated += '\n';
    }
    // An entry without an Exec line is rebuilt whole, and its other lines are not kept.
    if (!sawExec) updated = EntryText(executable);
    // An entry that is already right is not written again.
    if (updated != text) ReplaceFileAtomically(path, updated, 0644);
    return true;
}
