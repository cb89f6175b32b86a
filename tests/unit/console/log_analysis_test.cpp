// The log analysis apart from its widgets: the line splitter and filter, reading a file in
// blocks (cut, binary, long and badly encoded lines), the summary, the HTML report, the list
// model's sort and the stored column widths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "console/log_analysis_result.h"
#include "console/log_file_analysis.h"
#include "console/log_line_filter.h"
#include "console/log_list_widths.h"
#include "console/log_report.h"
#include "console/log_table_model.h"

namespace {

// Nothing follows the URL, so an analysed row has an empty content cell and a filled URL cell.
const std::string kExample = "[2004-08-30 13:25:36] 10.0.0.5 alice HTTP GET http://example.com/";

// The fields are views into the analysed line, so they are copied into strings before they are
// compared with the expected cells.
std::vector<std::string> Cells(const LogFields& f) { return std::vector<std::string>(f.begin(), f.end()); }

// A folder of its own for each test, removed with everything in it when the object goes. Files
// written through it can only be analysed while it lives.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the final name over the X characters, so it needs a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/loganalysis-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string Write(const std::string& file, const std::string& bytes) const {
        const std::string path = path_ + "/" + file;
        // The bytes go out unchanged, zero bytes included. The temporary stream is closed at the
        // end of this statement, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// The flag stays false for the whole run, so this helper covers analyses that are not cancelled;
// cancelling is tested by calling AnalyseLogFile directly.
std::unique_ptr<AnalysisResult> Analyse(const std::string& path, const LogFilter& filter = {}) {
    std::atomic<bool> cancel{false};
    return AnalyseLogFile(path, filter, cancel);
}

}  // namespace

TEST(LogLineFilter, SplitsAndFiltersAsListed) {
    struct Case {
        const char* name;
        std::string line;
        LogFilter filter;
        std::vector<std::string> cells;  // empty: skipped
    };
    const std::string ftp = "[2004-08-30 09:00:01] 10.0.0.7 bob FTP RETR /pub/file.txt";
    const std::string smtp = "[2004-08-30 10:00:00] 192.168.1.2 Unknown SMTP MAIL FROM:<a@b.example> SIZE=10";
    // Filters are given as user, protocol and free text. Cells come in column order: time,
    // address, user, protocol, action, content, URL. For HTTP the first word after the action
    // becomes the URL and the rest stays content; other protocols keep everything in content. User
    // and protocol are compared whole and without regard to case, while the free text is searched
    // with its case. A free text of a single "-" is a special case that drops rows whose content
    // is exactly "-".
    const Case cases[] = {
        {"the 2004-08-30 example",
         kExample,
         {},
         {"2004-08-30 13:25:36", "10.0.0.5", "alice", "HTTP", "GET", "", "http://example.com/"}},
        {"HTTP rest stays content",
         "[2004-08-30 13:25:36] 10.0.0.5 alice http GET http://a/ x y",
         {},
         {"2004-08-30 13:25:36", "10.0.0.5", "alice", "http", "GET", "x y", "http://a/"}},
        {"line end removed",
         kExample + "\r",
         {},
         {"2004-08-30 13:25:36", "10.0.0.5", "alice", "HTTP", "GET", "", "http://example.com/"}},
        {"other protocols keep blanks in content",
         smtp,
         {},
         {"2004-08-30 10:00:00", "192.168.1.2", "Unknown", "SMTP", "MAIL", "FROM:<a@b.example> SIZE=10", ""}},
        {"ftp matches FTP",
         ftp,
         {"", "ftp", ""},
         {"2004-08-30 09:00:01", "10.0.0.7", "bob", "FTP", "RETR", "/pub/file.txt", ""}},
        {"user case ignored",
         ftp,
         {"BOB", "", ""},
         {"2004-08-30 09:00:01", "10.0.0.7", "bob", "FTP", "RETR", "/pub/file.txt", ""}},
        {"other user", ftp, {"alice", "", ""}, {}},
        {"user case beyond ASCII", "[2004-08-30 09:00:01] 10.0.0.7 J\xc3\xb6rg FTP RETR x", {"j\xc3\x96RG", "", ""},
         {"2004-08-30 09:00:01", "10.0.0.7", "J\xc3\xb6rg", "FTP", "RETR", "x", ""}},
        {"a longer name is another user", ftp, {"bobby", "", ""}, {}},
        {"other protocol", ftp, {"", "HTTP", ""}, {}},
        {"10.0.0 in the address",
         ftp,
         {"", "", "10.0.0"},
         {"2004-08-30 09:00:01", "10.0.0.7", "bob", "FTP", "RETR", "/pub/file.txt", ""}},
        {"10.0.0 in the content",
         "[2004-08-30 09:00:01] 192.168.0.1 bob SOCKS5 CONNECT 10.0.0.9:80",
         {"", "", "10.0.0"},
         {"2004-08-30 09:00:01", "192.168.0.1", "bob", "SOCKS5", "CONNECT", "10.0.0.9:80", ""}},
        {"10.0.0 nowhere", smtp, {"", "", "10.0.0"}, {}},
        {"the free text keeps its case", ftp, {"", "", "retr"}, {}},
        {"the free text looks at the URL before it is split off",
         kExample,
         {"", "", "example.com"},
         {"2004-08-30 13:25:36", "10.0.0.5", "alice", "HTTP", "GET", "", "http://example.com/"}},
        {"filter - drops a content of -",
         "[2004-08-30 13:25:36] 10.0.0.5 alice HTTP GET http://a/ -",
         {"", "", "-"},
         {}},
        {"filter - keeps other contents",
         "[2004-08-30 13:25:36] 10.0.0.5 alice POP3 RETR x-y",
         {"", "", "-"},
         {"2004-08-30 13:25:36", "10.0.0.5", "alice", "POP3", "RETR", "x-y", ""}},
        {"a content of - without the filter",
         "[2004-08-30 13:25:36] 10.0.0.5 alice POP3 RETR -",
         {},
         {"2004-08-30 13:25:36", "10.0.0.5", "alice", "POP3", "RETR", "-", ""}},
        {"no protocol", "[2004-08-30 13:25:36] 10.0.0.5 alice", {}, {}},
        {"21 characters", "[2004-08-30 13:25:36]", {}, {}},
        {"the count header", "00000012", {}, {}},
        {"not a log line", "this line was written by something else entirely", {}, {}},
        {"empty", "", {}, {}},
    };
    for (const Case& c : cases) {
        const auto fields = AnalyseLogLine(c.line, c.filter);
        if (c.cells.empty()) {
            EXPECT_FALSE(fields) << c.name;
        } else {
            // The assertion stops the test before the next line would dereference an empty result.
            ASSERT_TRUE(fields) << c.name;
            EXPECT_EQ(Cells(*fields), c.cells) << c.name;
        }
    }
}

TEST(LogLineFilter, LongAndBinaryLinesStayBounded) {
    // A 100 KB line is looked at up to 4096 characters; bytes are bytes.
    const std::string huge =
        "[2004-08-30 13:25:36] 10.0.0.5 alice HTTP GET http://a/" + std::string(100000, 'x');
    const auto fields = AnalyseLogLine(huge, {});
    ASSERT_TRUE(fields);
    const std::size_t urlStart = std::string("[2004-08-30 13:25:36] 10.0.0.5 alice HTTP GET ").size();
    // The limit counts from the start of the line, not of the URL. The text before the URL takes
    // 46 characters, which leaves 4096 - 46 = 4050 for it.
    EXPECT_EQ((*fields)[kColUrl].size(), kMaxAnalysedLine - urlStart);
    // Comparing addresses shows that the field points into the caller's line, so the line has to
    // outlive the fields.
    EXPECT_LE((*fields)[kColUrl].data() + (*fields)[kColUrl].size(), huge.data() + kMaxAnalysedLine);
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    // The 34 bytes reach up to and including the blank after the action.
    const std::string binary =
        std::string("[2004-08-30 13:25:36] \x01\xff\x00 u\xfe P\x80 A ", 34) + "\xc3\x28";
    const auto b = AnalyseLogLine(binary, {});
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)[kColAddress], std::string_view("\x01\xff\x00", 3));
    EXPECT_EQ((*b)[kColContent], "\xc3\x28");
}

TEST(LogLineSplitter, SameLinesWhereverTheBlocksEnd) {
    const std::string text = "a\r\nbb\n\n" + std::string(5000, 'z') + "\nccc\nlast without end";
    // Only the newline is removed, so the carriage return stays for AnalyseLogLine to strip. The
    // 5000-character line comes out once, cut at the limit; its remainder is dropped up to the
    // next newline and does not become a line of its own.
    const std::vector<std::string> expected = {
        "a\r", "bb", "", std::string(kMaxAnalysedLine, 'z'), "ccc", "last without end"};
    // A fixed seed gives the same block sizes on every run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        LogLineSplitter splitter;
        std::vector<std::string> lines;
        const auto onLine = [&](std::string_view line) { lines.emplace_back(line); };
        for (std::size_t at = 0; at < text.size();) {
            // The first ten rounds use blocks of one to three bytes, which split line ends and
            // short lines. Later blocks may reach 6000 bytes, enough to hold the whole text of
            // 5028 at once. The minimum keeps the last block inside the text.
            const std::size_t n =
                std::min<std::size_t>(text.size() - at, 1 + random() % (round < 10 ? 3 : 6000));
            splitter.Feed(std::string_view(text).substr(at, n), onLine);
            at += n;
        }
        // The last line has no newline, so it is handed over only here.
        splitter.Finish(onLine);
        EXPECT_EQ(lines, expected) << round;
    }
}

TEST(LogFileAnalysis, ReadsRealFilesAndBadOnes) {
    TempDir dir;
    // The header, good lines, a line cut off in the middle, binary, a 100 KB line, Latin-1 text,
    // a last line without its end.
    std::string log = "00000007\r\n" + kExample + "\r\n";
    log += "[2004-08-30 13:2\r\n";
    // Zero bytes again need an explicit length: 5 bytes, 9 for the word with its blanks, one zero
    // and the line end make 17.
    log += std::string("\x00\x01\x02\xff\xfe garbage \x00\r\n", 17);
    log +=
        "[2004-08-30 14:00:00] 10.0.0.6 bob HTTP GET http://big.example/" + std::string(100000, 'q') + "\r\n";
    log += "[2004-08-30 15:00:00] 10.0.0.7 j\xf6rg FTP RETR caf\xe9.txt\r\n";
    log += "[2004-08-30 23:59:59] 10.0.0.8 carol POP3 RETR 1";
    const auto result = Analyse(dir.Write("log20040830.txt", log));
    ASSERT_TRUE(result && result->opened);
    // Every line counts as read, but only four become rows: the header, the cut line and the
    // binary line are skipped.
    EXPECT_EQ(result->linesRead, 7u);
    ASSERT_EQ(result->rows.size(), 4u);
    EXPECT_EQ(result->rows[0].Cell(kColUrl), "http://example.com/");
    EXPECT_EQ(result->rows[1].Cell(kColUser), "bob");
    EXPECT_LE(result->rows[1].Cell(kColUrl).size(), kMaxAnalysedLine);
    // The Latin-1 byte is kept as it was in the file; replacement happens when the text is shown
    // or written as HTML.
    EXPECT_EQ(result->rows[2].Cell(kColUser), "j\xf6rg");
    EXPECT_EQ(result->rows[3].Cell(kColContent), "1");
    // Only the example line counts for hour 13. The line cut off at "13:2" is not a row and must
    // not add to the hour.
    EXPECT_EQ(result->summary.perHour[13], 1u);
    EXPECT_EQ(result->summary.perHour[23], 1u);

    const auto empty = Analyse(dir.Write("log.txt", ""));
    // An empty file counts as opened and simply has no rows, which sets it apart from the failures
    // below.
    ASSERT_TRUE(empty && empty->opened);
    EXPECT_TRUE(empty->rows.empty());

    // A file that cannot be read still gives a result, with opened false, so it can be
    // dereferenced here. Only the cancelled run below gives null.
    EXPECT_FALSE(Analyse(dir.Path() + "/missing.txt")->opened);
    EXPECT_FALSE(Analyse(dir.Path())->opened);  // a directory
    const std::string fifo = dir.Path() + "/logfifo.txt";
    // Opening a FIFO for reading normally blocks until a writer appears, so without a guard this
    // test would hang instead of fail.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(Analyse(fifo)->opened);  // never waits for a writer

    // The flag is already set when the analysis starts, and the file itself is good, so null can
    // only come from the cancel.
    std::atomic<bool> cancelled{true};
    EXPECT_EQ(AnalyseLogFile(dir.Path() + "/log20040830.txt", {}, cancelled), nullptr);
}

TEST(LogSummary, HoursUsersAndSites) {
    // The site is the host in lower case, without scheme, login, port or path, and the scheme may
    // be missing. Hosts with markup, control characters or a bracketed IPv6 address give an empty
    // site.
    const std::pair<const char*, const char*> sites[] = {
        {"http://Example.COM/index.html", "example.com"},
        {"http://user:pw@host.test:8080/a?b", "host.test"},
        {"ftp://files.test", "files.test"},
        {"www.plain.test:443", "www.plain.test"},
        {"http://<script>/", ""},
        {"http://bad\x01host/", ""},
        {"http://[::1]:80/", ""},
    };
    for (const auto& [url, site] : sites) EXPECT_EQ(SiteOfUrl(url), site) << url;

    TempDir dir;
    std::string log;
    for (int i = 0; i < 5; ++i)
        log += "[2026-12-21 08:00:0" + std::to_string(i) + "] 10.0.0.1 amy HTTP GET http://a.test/x\r\n";
    for (int i = 0; i < 3; ++i) log += "[2026-12-21 09:10:00] 10.0.0.2 ben HTTP GET http://B.test/\r\n";
    // Hour 25 has no place in the day, but the row still counts for its user, giving ben 3 + 1 =
    // 4. The address stands in the content and not in the URL, so c.test is not among the sites.
    log += "[2026-12-21 25:10:00] 10.0.0.2 ben SOCKS5 CONNECT c.test:80\r\n";
    const auto result = Analyse(dir.Write("log.txt", log));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->summary.perHour[8], 5u);
    EXPECT_EQ(result->summary.perHour[9], 3u);
    const std::vector<NameCount> users = {{"amy", 5}, {"ben", 4}};
    // Both lists run from the highest count down, and B.test is counted under its lower-case name.
    const std::vector<NameCount> top = {{"a.test", 5}, {"b.test", 3}};
    EXPECT_EQ(result->summary.topUsers, users);
    EXPECT_EQ(result->summary.topSites, top);
}

TEST(LogReport, TableAsWrittenWithEveryCellEscaped) {
    TempDir dir;
    const std::string log =
        kExample + "\r\n" +
        "[2004-08-30 13:25:37] 10.0.0.5 alice HTTP GET http://x.test/<script>alert(1)</script> "
        "\"q\"&'r'\r\n" +
        "[2004-08-30 13:25:38] 10.0.0.5 b\xff\xc3 FTP RETR \x01z\r\n";
    const auto result = Analyse(dir.Write("log.txt", log));
    ASSERT_EQ(result->rows.size(), 3u);
    // The report takes pointers to rows, in the order to be written. They point into the result,
    // which has to stay alive and unchanged until the HTML is made.
    std::vector<const LogRow*> rows;
    for (const LogRow& row : result->rows) rows.push_back(&row);
    const std::string html = LogReportHtml(rows, result->summary, {});
    // Each cell starts with a non-breaking space, so an empty one is not bare. EF BF BD is the
    // UTF-8 replacement character: the two bad bytes in the user name give two of them, and the
    // control character before "z" gives one.
    const std::string table =
        "<table border=\"1\" cellpadding=\"0\" cellspacing=\"0\">\r\n"
        "<tr><td nowrap>&nbsp;2004-08-30 13:25:36</td><td nowrap>&nbsp;10.0.0.5</td><td "
        "nowrap>&nbsp;alice</td>"
        "<td nowrap>&nbsp;HTTP</td><td nowrap>&nbsp;GET</td><td nowrap>&nbsp;</td>"
        "<td nowrap>&nbsp;http://example.com/</td></tr>\r\n"
        "<tr><td nowrap>&nbsp;2004-08-30 13:25:37</td><td nowrap>&nbsp;10.0.0.5</td><td "
        "nowrap>&nbsp;alice</td>"
        "<td nowrap>&nbsp;HTTP</td><td nowrap>&nbsp;GET</td><td "
        "nowrap>&nbsp;&quot;q&quot;&amp;&#39;r&#39;</td>"
        "<td nowrap>&nbsp;http://x.test/&lt;script&gt;alert(1)&lt;/script&gt;</td></tr>\r\n"
        "<tr><td nowrap>&nbsp;2004-08-30 13:25:38</td><td nowrap>&nbsp;10.0.0.5</td>"
        "<td nowrap>&nbsp;b\xEF\xBF\xBD\xEF\xBF\xBD</td><td nowrap>&nbsp;FTP</td><td nowrap>&nbsp;RETR</td>"
        "<td nowrap>&nbsp;\xEF\xBF\xBDz</td><td nowrap>&nbsp;</td></tr>\r\n"
        "</table>";
    // Only the start is compared, because the summary with its chart and site list follows the
    // table.
    EXPECT_EQ(html.substr(0, table.size()), table);
    // The second row's URL contains this tag, so finding it anywhere would mean that a cell got
    // through unescaped.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("<svg"), std::string::npos);
    EXPECT_NE(html.find("<h3>Top sites</h3>"), std::string::npos);
    EXPECT_NE(html.find("x.test"), std::string::npos);

    std::string text;
    AppendHtmlText(
        text,
        "\xe4\xb8\xad \xe0\x80\x80 \xed\xa0\x80 \xf0\x9f\x98\x80");  // a CJK, overlong, surrogate, emoji
    // Replacement goes byte by byte, not by sequence: the three-byte overlong form and the
    // three-byte surrogate give three characters each. The valid three- and four-byte characters
    // pass unchanged.
    EXPECT_EQ(text,
              "\xe4\xb8\xad \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
              "\xf0\x9f\x98\x80");
}

TEST(LogTableModel, SortsAsTextAndReversesOnTheSameColumn) {
    TempDir dir;
    auto result = Analyse(dir.Write("log.txt",
                                    "[2026-12-21 10:00:02] 10.0.0.9 carol FTP RETR b\r\n"
                                    "[2026-12-21 10:00:01] 10.0.0.10 alice HTTP GET http://z.test/\r\n"
                                    "[2026-12-21 10:00:03] 10.0.0.2 bob POP3 RETR a\xff\r\n"));
    LogTableModel model;
    // Ownership moves from the unique pointer to the shared one the model receives, so result is
    // empty after this line.
    model.SetResult(std::shared_ptr<const AnalysisResult>(std::move(result)));
    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.columnCount(), 7);
    // Cells are read through index and data, the way a view reads them, so the order checked is
    // the one shown after sorting.
    const auto column = [&](int c) {
        std::vector<std::string> cells;
        for (int r = 0; r < model.rowCount(); ++r)
            cells.push_back(model.index(r, c).data().toString().toStdString());
        return cells;
    };
    EXPECT_EQ(column(kColUser), (std::vector<std::string>{"carol", "alice", "bob"}));  // file order
    model.SortByColumn(kColUser);
    EXPECT_EQ(column(kColUser), (std::vector<std::string>{"alice", "bob", "carol"}));
    // Sorting again by the same column turns the order round; a different column, as below, starts
    // ascending again.
    model.SortByColumn(kColUser);
    EXPECT_TRUE(model.Descending());
    EXPECT_EQ(column(kColUser), (std::vector<std::string>{"carol", "bob", "alice"}));
    // As text: "10.0.0.10" before "10.0.0.2".
    model.SortByColumn(kColAddress);
    EXPECT_FALSE(model.Descending());
    EXPECT_EQ(column(kColAddress), (std::vector<std::string>{"10.0.0.10", "10.0.0.2", "10.0.0.9"}));
    EXPECT_EQ(column(kColContent)[1], "a\xEF\xBF\xBD");  // shown with a replacement character
    EXPECT_EQ(model.RowsShown()[0]->Cell(kColUser), "alice");
    EXPECT_EQ(model.headerData(6, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), "URL");
    // A null result is allowed and empties the model.
    model.SetResult(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(LogListWidths, StoredForms) {
    // A stored 0 becomes 100. Text that is not a number, a negative, a far too large or an empty
    // entry falls back to its own column's width: x, -5, 99999999 and the blank give 100, 80, 50
    // and 50. Missing entries at the end are filled in the same way, here with 200, and entries
    // after the seventh are ignored.
    const std::pair<const char*, LogListWidths> cases[] = {
        {"", kDefaultLogListWidths},
        {"1,2,3,4,5,6,7", {1, 2, 3, 4, 5, 6, 7}},
        {"0,0,80,50,50,200,200", {100, 100, 80, 50, 50, 200, 200}},
        {"130,x,-5,99999999,,60", {130, 100, 80, 50, 50, 60, 200}},
        {"1,2,3,4,5,6,7,8,9", {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto& [stored, widths] : cases) EXPECT_EQ(ParseLogListWidths(stored), widths) << stored;
    // The joined form has no comma at the end and can be read back by ParseLogListWidths.
    EXPECT_EQ(JoinLogListWidths({120, 100, 80, 50, 50, 200, 200}), "120,100,80,50,50,200,200");
}
