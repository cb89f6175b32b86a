// The request log: one line per client request for the console's on-line view and, when
// logging to disk is on, for the day's (or the single) log file in the log folder.
//
// A log file starts with a 10-byte header, the count of its lines written with "%08ld\r\n",
// so that the line limit is enforced without reading the file. A file receives lines while its
// count is at most MaxLine, so it ends with MaxLine + 1 lines; the log analysis expects that.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <string_view>

#include "accounts/account_manager.h"
#include "accounts/local_time.h"
#include "accounts/log_state.h"
#include "config/host_link.h"
#include "config/runtime_mirrors.h"
#include "config/settings.h"
#include "runtime/unique_fd.h"

namespace {

constexpr std::size_t kHeaderSize = 10;    // "%08ld\r\n"
constexpr long kLargestCount = 99999999;   // what eight digits hold
constexpr std::size_t kMaxLogText = 4096;  // longer contents are cut
constexpr std::size_t kConsoleLineSize = 1025;  // the channel's line buffer

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Picture and style requests are not logged unless PicInfo asks for them.
bool IsPictureRequest(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view ext : {".gif", ".jpg", ".bmp", ".jpeg", ".png", ".css", ".swf"})
        if (Contains(lower, ext)) return true;
    return Contains(lower, ".js") && !Contains(lower, ".jsp");
}

std::string LogFileName(const std::string& folder, const std::tm& t, bool daily) {
    if (!daily) return folder + "/log.txt";
    char date[32];
    std::snprintf(date, sizeof date, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return folder + "/log" + date + ".txt";
}

// The log line goes to the console's on-line view as a log-line command of the console-engine
// channel, in a 1025-byte buffer cut to kConsoleLineSize - 1 characters, without waiting for
// an answer. Nothing is sent while no console is attached.
void SendLineToConsole(const std::string& line) {
    auto request = GetHostLink().requestConsole;
    if (!request) return;
    char field[kConsoleLineSize] = {};
    std::memcpy(field, line.data(), std::min(line.size(), kConsoleLineSize - 1));
    request(kLinkLogLine, field, static_cast<int>(kConsoleLineSize), 0);
}

bool WriteAt(int fd, const char* data, std::size_t length, off_t offset) {
    while (length > 0) {
        ssize_t n = ::pwrite(fd, data, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// The count of the header: like atol of its first 8 bytes, so that anything but a number
// (a damaged or foreign file) counts as 0.
long ReadCount(int fd) {
    char header[9] = {};
    ssize_t n;
    do {
        n = ::pread(fd, header, 8, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    std::string_view h(header, static_cast<std::size_t>(n));
    std::size_t i = 0;
    while (i < h.size() && (h[i] == ' ' || h[i] == '\t')) ++i;
    bool negative = false;
    if (i < h.size() && (h[i] == '+' || h[i] == '-')) negative = h[i++] == '-';
    long count = 0;
    for (; i < h.size() && h[i] >= '0' && h[i] <= '9'; ++i) count = count * 10 + (h[i] - '0');
    return negative ? -count : count;
}

// Appends line to the log file under the caller's lock; failures leave the line unstored.
void StoreLine(const std::string& path, const std::string& line, long maxLine) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.Valid()) return;
    long count = ReadCount(fd.Get());
    if (count == 0 && ::ftruncate(fd.Get(), 0) != 0) return;
    // The header has room for eight digits; a larger MaxLine cannot let it grow into the lines.
    if (maxLine < count || count >= kLargestCount) return;
    ++count;
    char header[32];
    int headerLength = std::snprintf(header, sizeof header, "%08ld\r\n", count);
    if (headerLength != static_cast<int>(kHeaderSize)) return;
    if (!WriteAt(fd.Get(), header, kHeaderSize, 0)) return;
    off_t end = ::lseek(fd.Get(), 0, SEEK_END);
    if (end < 0) return;
    std::string record = line + "\r\n";
    WriteAt(fd.Get(), record.data(), record.size(), end);
}

// Control characters (C0 and DEL) of names and contents that clients chose become "?", so that a
// CR, LF or NUL can never end a log line early or forge one of its own.
void ReplaceControlCharacters(std::string& text) {
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
}

}  // namespace

void AccountManager::WriteRequestLog(JobSlot& slot, const char* userName, const char* protocol,
                                     const char* content) {
    std::string user = userName ? userName : "";
    if (user.empty() && !FindSessionUser(slot, user)) user = "Unknown";
    if (user.empty()) user = "Unknown";

    char address[INET_ADDRSTRLEN] = {};
    in_addr ip{};
    ip.s_addr = slot.ClientIp();
    ::inet_ntop(AF_INET, &ip, address, sizeof address);

    std::string text;
    text.append(address).append(" ").append(user).append(" ").append(protocol ? protocol : "").append(" ");
    if (gSettings.RequestURL && content != nullptr) text.append(content);
    if (text.size() > kMaxLogText) text.resize(kMaxLogText);
    ReplaceControlCharacters(text);
    if (!gSettings.PicInfo && IsPictureRequest(text)) return;

    const std::tm local = LocalNow();
    std::string line = "[" + DateTimeText(local) + "] " + text;

    SendLineToConsole(line);
    if (!gSettings.SaveLogs) return;

    std::string folder = LogFolder();
    if (folder.empty()) return;
    std::error_code ignored;  // an existing folder is fine; a failure shows at the open
    std::filesystem::create_directories(folder, ignored);
    std::string path = LogFileName(folder, local, gSettings.NewLogDaily != 0);

    std::lock_guard<std::mutex> guard(log_->fileMutex);
    StoreLine(path, line, gSettings.MaxLine);
}
