// The analysis of one request-log line: "[YYYY-MM-DD hh:mm:ss] address user protocol action
// content", the content possibly holding blanks.
#include "console/log_line_filter.h"

#include <QString>
#include <algorithm>

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The text up to the next blank, and text moved past that blank (empty when there is none).
std::string_view NextWord(std::string_view& text) {
    const std::size_t blank = text.find(' ');
    std::string_view word = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    return word;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool PassesFilter(const LogFields& f, const LogFilter& filter) {
    if (!filter.user.empty() && !EqualsIgnoringCase(filter.user, f[kColUser])) return false;
    if (!filter.protocol.empty() && !EqualsIgnoringCase(filter.protocol, f[kColProtocol])) return false;
    if (filter.text.empty()) return true;
    for (int c = kColTime; c <= kColContent; ++c)
        if (Contains(f[c], filter.text)) return true;
    return false;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    const auto ascii = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (!ascii(a) || !ascii(b)) {
        // Names such as "Jörg": letters beyond ASCII have cases too (the rare, slower path).
        return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
                   .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) == 0;
    }
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::optional<LogFields> AnalyseLogLine(std::string_view line, const LogFilter& filter) {
    if (line.size() > kMaxAnalysedLine) line = line.substr(0, kMaxAnalysedLine);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.size() < kMinAnalysedLine) return std::nullopt;
    // The file's count header, a foreign or a damaged line: not of the "[time] " form.
    if (line[0] != '[' || line[20] != ']' || line[21] != ' ') return std::nullopt;

    LogFields f;
    f[kColTime] = line.substr(1, 19);
    std::string_view rest = line.substr(kMinAnalysedLine);
    f[kColAddress] = NextWord(rest);
    f[kColUser] = NextWord(rest);
    f[kColProtocol] = NextWord(rest);
    f[kColAction] = NextWord(rest);
    f[kColContent] = rest;
    if (f[kColProtocol].empty() || !PassesFilter(f, filter)) return std::nullopt;

    // A web request's content is "<url> <rest>": the address has a column of its own.
    if (EqualsIgnoringCase(f[kColProtocol], "HTTP")) {
        std::string_view content = f[kColContent];
        f[kColUrl] = NextWord(content);
        f[kColContent] = content;
    }
    if (filter.text == "-" && f[kColContent] == "-") return std::nullopt;
    return f;
}
