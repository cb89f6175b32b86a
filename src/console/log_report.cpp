// Report writer. Every cell passes through AppendHtmlText: a log line holds what clients sent.
#include "console/log_report.h"

#include <algorithm>
#include <cstdint>

namespace {

// Builds the report as one string: the table of rows first, then the hour chart, then the two top
// tables. The helpers append to the same string, so the order of the calls is the order on the
// page. Text from rows, names and headings goes through AppendHtmlText, while numbers and fixed
// markup are appended directly. Bars in the chart and in the tables are scaled to the largest
// count of their own group.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr int kChartWidth = 24 * 22, kChartHeight = 120, kBarWidth = 18;

// Length of the well-formed UTF-8 sequence at the start of s (1-4), 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view s) {
    // No bounds check here: s must hold at least one byte, and further bytes are read only after
    // tail has confirmed that they exist.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto tail = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    // Lead bytes C0 and C1 are left out because they could only start overlong forms of ASCII
    // characters.
    if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!tail(1) || !tail(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
        if (c == 0xED && b(1) > 0x9F) return 0;  // surrogates
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!tail(1) || !tail(2) || !tail(3)) return 0;
        // After F0, a second byte below 0x90 would be an overlong form of a character that fits in
        // three bytes.
        if (c == 0xF0 && b(1) < 0x90) return 0;
        // After F4, a second byte above 0x8F would lie beyond U+10FFFF, the last code point.
        if (c == 0xF4 && b(1) > 0x8F) return 0;
        return 4;
    }
    return 0;
}

void AppendNumber(std::string& out, std::size_t n) { out += std::to_string(n); }

void AppendHourChart(std::string& out, const LogSummary& summary, const LogReportTexts& texts) {
    // The floor of 1 keeps the division below defined when no hour has a request.
    const std::size_t most =
        std::max<std::size_t>(1, *std::max_element(summary.perHour.begin(), summary.perHour.end()));
    out += "<h3>";
    AppendHtmlText(out, texts.perHour);
    // The 20 extra pixels of height hold the hour labels, whose baseline lies 14 below the bars.
    out += "</h3>\r\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kChartWidth) +
           "\" height=\"" + std::to_string(kChartHeight + 20) +
           "\" font-family=\"sans-serif\" font-size=\"10\">\r\n";
    for (std::size_t hour = 0; hour < summary.perHour.size(); ++hour) {
        const std::size_t count = summary.perHour[hour];
        // With a busiest hour of 50, a count of 20 gives 20 * 120 / 50 = 48. SVG's y axis points
        // down, so that bar starts at y = 120 - 48 = 72 and ends on the base line.
        const int height = static_cast<int>(count * kChartHeight / most);
        // Slots are 22 wide with 2 free on each side of the 18-wide bar: hour 23 starts at 508 and
        // ends at 526, inside the chart's 528.
        const int x = static_cast<int>(hour) * 22 + 2;
        out += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(kChartHeight - height) +
               "\" width=\"" + std::to_string(kBarWidth) + "\" height=\"" + std::to_string(height) +
               "\" fill=\"#3c78b4\"><title>";
        AppendNumber(out, hour);
        out += ":00 ";
        AppendNumber(out, count);
        out += "</title></rect><text x=\"" + std::to_string(x + kBarWidth / 2) + "\" y=\"" +
               std::to_string(kChartHeight + 14) + "\" text-anchor=\"middle\">";
        AppendNumber(out, hour);
        out += "</text>\r\n";
    }
    out += "</svg>\r\n";
}

void AppendTopTable(std::string& out, std::string_view heading, std::string_view nameTitle,
                    const std::vector<NameCount>& top, const LogReportTexts& texts) {
    out += "<h3>";
    AppendHtmlText(out, heading);
    out += "</h3>\r\n<table border=\"1\" cellpadding=\"2\" cellspacing=\"0\">\r\n<tr><th>";
    AppendHtmlText(out, nameTitle);
    out += "</th><th>";
    AppendHtmlText(out, texts.requests);
    out += "</th><th></th></tr>\r\n";
    // Relies on top being sorted by falling count, as Top leaves it, so the first entry is the
    // longest bar at 200px. Another order would let bars grow past that.
    const std::size_t most = top.empty() ? 1 : std::max<std::size_t>(1, top.front().second);
    for (const auto& [name, count] : top) {
        out += "<tr><td nowrap>";
        AppendHtmlText(out, name);
        out += "</td><td align=\"right\">";
        AppendNumber(out, count);
        out += "</td><td><div style=\"background:#3c78b4;height:10px;width:" +
               std::to_string(count * 200 / most) + "px\"></div></td></tr>\r\n";
    }
    out += "</table>\r\n";
}

}  // namespace

void AppendHtmlText(std::string& out, std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = Utf8SequenceLength(bytes);
        // Drops a single byte and tries again at the next one, so readable text right after a
        // damaged byte is kept. A broken three-byte sequence can therefore yield several
        // replacement characters.
        if (length == 0) {
            out += kReplacement;
            bytes.remove_prefix(1);
            continue;
        }
        // Copied whole without a look at markup: every byte of such a sequence is 0x80 or above
        // and cannot be one of the characters escaped below.
        if (length > 1) {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
            continue;
        }
        const char c = bytes.front();
        bytes.remove_prefix(1);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Tab is the one control character below 0x20 that passes; a carriage return or
                // line feed inside a cell is replaced as well.
                if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                    out += kReplacement;
                else
                    out += c;
        }
    }
}

// The row pointers must be non-null and stay valid during the call; nothing keeps them afterwards.
// No rows still gives an empty table followed by the summary.
std::string LogReportHtml(const std::vector<const LogRow*>& rows, const LogSummary& summary,
                          const LogReportTexts& texts) {
    std::string out = "<table border=\"1\" cellpadding=\"0\" cellspacing=\"0\">\r\n";
    // A rough guess of 160 bytes per row to save reallocations; the string grows further when
    // cells are longer.
    out.reserve(rows.size() * 160 + 8192);
    for (const LogRow* row : rows) {
        out += "<tr>";
        for (int c = 0; c < kLogColumns; ++c) {
            out += "<td nowrap>&nbsp;";
            AppendHtmlText(out, row->Cell(c));
            out += "</td>";
        }
        out += "</tr>\r\n";
    }
    out += "</table>";
    out += "\r\n";
    AppendHourChart(out, summary, texts);
    AppendTopTable(out, texts.topUsers, texts.userName, summary.topUsers, texts);
    AppendTopTable(out, texts.topSites, texts.site, summary.topSites, texts);
    return out;
}
