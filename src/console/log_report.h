// The HTML report of the log analysis: the listed rows as a table, then the summary (requests
// per hour as an inline SVG chart, top users and top sites as bar tables). No scripts, no
// outside resources. Pure: the caller writes the text to the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/log_analysis_result.h"

// The summary's headings, in the user's language (UTF-8).
struct LogReportTexts {
    std::string perHour = "Requests per hour";
    std::string topUsers = "Top users";
    std::string topSites = "Top sites";
    std::string requests = "Requests";
    std::string userName = "User name";
    std::string site = "Site";
};

// Appends bytes as HTML text: markup characters as entities, bytes that are not UTF-8 and
// control characters as U+FFFD, so whatever a log line holds it stays text in the page.
void AppendHtmlText(std::string& out, std::string_view bytes);

// The table of the rows in the given order: "<table border=\"1\" cellpadding=\"0\"
// cellspacing=\"0\">\r\n", a "<tr>" line per row with seven "<td nowrap>&nbsp;cell</td>",
// "</table>"; the summary follows it.
std::string LogReportHtml(const std::vector<const LogRow*>& rows, const LogSummary& summary,
                          const LogReportTexts& texts);
