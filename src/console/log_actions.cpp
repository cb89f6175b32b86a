// Log page actions.
#include "console/log_actions.h"

#include <filesystem>
#include <fstream>

namespace {
// Builds the log file names, deletes logs and turns a log into a CSV file. ExportCsv reads line by
// line and leaves the conversion to CsvLine; it hands over a line end as "\r\n" because CsvLine
// adds the closing quote only when it finds one.
constexpr std::size_t kMaxLogLine = 4095;
constexpr std::size_t kMaxCsvLine = 8192;

std::string Joined(const std::string& dir, const std::string& name) {
    return (!dir.empty() && dir.back() == '/') ? dir + name : dir + "/" + name;
}
}  // namespace

std::string TodayLogPath(const std::string& logDir, bool newLogDaily, const std::string& yyyymmdd) {
    return Joined(logDir, newLogDaily ? "log" + yyyymmdd + ".txt" : "log.txt");
}

std::string TrafficFilePath(const std::string& logDir, const std::string& yyyymmdd) {
    return Joined(logDir, "data" + yyyymmdd + ".txt");
}

int ClearLogs(const std::string& logDir) {
    int removed = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(logDir, error)) {
        const std::string name = entry.path().filename().string();
        // "log" and ".txt" make 7 characters, so in a name this long the two cannot overlap. A
        // file that cannot be removed is not counted.
        if (name.size() >= 7 && name.rfind("log", 0) == 0 && name.substr(name.size() - 4) == ".txt" &&
            entry.is_regular_file(error) && std::filesystem::remove(entry.path(), error))
            ++removed;
    }
    return removed;
}

// For example "[10:00] GET x\r\n" becomes "\"10:00\",\"GET\",\"x\"\r\n": the brackets go and each
// blank closes one field and opens the next.
std::string CsvLine(const std::string& logLine) {
    std::string line = logLine.substr(0, kMaxLogLine);
    bool ended = line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0;
    if (ended) line.resize(line.size() - 2);
    std::string out = "\"";
    for (char c : line) {
        if (c == '[' || c == ']') continue;
        out += c == ' ' ? std::string("\",\"") : std::string(1, c);
        // At most 8189 characters are held before another is added, so a separator of 3 ends at
        // 8192.
        if (out.size() > kMaxCsvLine - 3) break;
    }
    if (ended) out += "\"\r\n";
    return out.substr(0, kMaxCsvLine);
}

bool ExportCsv(const std::string& logPath, std::string* csvPath) {
    std::ifstream in(logPath, std::ios::binary);
    // Checked before the target is opened, so an unreadable log does not empty an earlier CSV
    // file.
    if (!in) return false;
    std::filesystem::path target(logPath);
    target.replace_extension(".csv");
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    std::string line;
    while (std::getline(in, line)) {
        // getline drops the "\n"; a line that had one is written with its end.
        bool ended = !in.eof();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out << CsvLine(ended ? line + "\r\n" : line);
    }
    if (csvPath) *csvPath = target.string();
    return static_cast<bool>(out.flush());
}
