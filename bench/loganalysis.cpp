// Log analysis of a request-log file of 1,000,000 lines of every protocol: the dialog's
// Analysis (block reads, splitting and filtering on its worker, the model handed to the list)
// until the list has been painted with the result. The baseline reads the same file in the
// same blocks and only counts its lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/settings.h"
#include "console/log_analysis_dialog.h"
#include "console/log_table_model.h"
#include "platform/program_dir.h"

namespace {

// Read once before main runs. The generator, the line check in ReadOnly and the final row count
// all use this value, so a shorter run stays consistent.
const int kLines = std::getenv("LINES_OVERRIDE") ? std::atoi(std::getenv("LINES_OVERRIDE")) : 1000000;
constexpr int kRuns = 3;

// A day of traffic: every protocol word the services write, with the contents they log.
std::string MakeLog() {
    // Each row holds the protocol, the method and a format string for the content. Every format
    // gets the same two ints, and an empty one simply ignores them. MakeLog indexes the table with
    // a literal 14, so a new row must change that number too.
    static const char* const kinds[][3] = {
        {"HTTP", "GET", "http://www.site%d.example/path/page%d.html"},
        {"HTTP", "POST", "http://api.site%d.example/v1/items?id=%d"},
        {"HTTPS", "CONNECT", "secure%d.example:443 %d"},
        {"SOCKS5", "CONNECT", "10.1.%d.%d:8080"},
        {"SOCKS4", "CONNECT", "192.0.2.%d:%d"},
        {"FTP", "RETR", "/pub/file%d-%d.tar.gz"},
        {"TELNET", "OPEN", "host%d.example %d"},
        {"NEWS", "GROUP", "comp.lang.c%d.%d"},
        {"POP3", "RETR", "%d %d"},
        {"SMTP", "MAIL", "FROM:<user%d@mail%d.example>"},
        {"MMS", "Host:mms%d.example-Port:%d", ""},
        {"REAL", "PLAY", "rtsp://media%d.example/clip%d.rm"},
        {"MAP", "TCP", "127.0.0.1:%d->%d"},
        {"OTHERS", "CONNECT", "other%d.example:%d"},
    };
    static const char* const users[] = {"alice", "bob", "carol", "dave", "Unknown", "eve", "frank", "grace"};
    // This first line is not a request: it makes the file kLines + 1 lines long, while the list is
    // expected to show kLines rows.
    std::string log = "01000000\r\n";
    log.reserve(static_cast<std::size_t>(kLines) * 90);
    char line[512];
    char content[256];
    for (int i = 0; i < kLines; ++i) {
        const auto& kind = kinds[i % 14];
        std::snprintf(content, sizeof content, kind[2], i % 97, i % 1013);
        // Spreads the lines evenly over one day in rising order: of 1,000,000 lines, number
        // 500,000 gets second 43,200, or 12:00:00, and the last gets 23:59:59. The product passes
        // 86 billion, hence the long long.
        const int second = static_cast<int>(static_cast<long long>(i) * 86400 / kLines);
        std::snprintf(line, sizeof line, "[2026-12-21 %02d:%02d:%02d] 192.168.%d.%d %s %s %s %s\r\n",
                      second / 3600, second / 60 % 60, second % 60, i % 4, i % 250 + 2, users[i % 8], kind[0],
                      kind[1], content);
        log += line;
    }
    return log;
}

double Seconds(QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

double ReadOnly(const std::string& path) {
    QElapsedTimer timer;
    timer.start();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> block(1 << 20);
    long lines = 0;
    ssize_t n;
    // Ends at 0 (end of file) or -1 (error); a read cut short shows up in the line count below.
    while ((n = ::read(fd, block.data(), block.size())) > 0)
        lines += std::count(block.data(), block.data() + n, '\n');
    ::close(fd);
    // Taken before the check, so that printing a message is not timed.
    const double s = Seconds(timer);
    if (lines != kLines + 1) std::printf("unexpected line count %ld\n", lines);
    return s;
}

// The local loop is the receiver of both connections, so they vanish with it and the next run on
// the same dialog starts without leftovers.
double AnalyseOnce(LogAnalysisDialog& dialog) {
    QEventLoop loop;
    QObject::connect(&dialog, &LogAnalysisDialog::analysisFinished, &loop, &QEventLoop::quit);
    // If the signal never comes, the wait ends after 60 s and about that time is returned as the
    // result.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    dialog.Analyse();
    loop.exec();
    // repaint() draws at once, where update() would only queue the painting and leave it out of
    // the time.
    dialog.List()->viewport()->repaint();  // the first screen of rows, painted
    return Seconds(timer);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Must precede QApplication, which picks its platform plugin when constructed; a value already
    // set is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QTemporaryDir home;
    SetProgramDirectory(home.path().toStdString());
    const std::string logDir = home.path().toStdString() + "/Log";
    ::mkdir(logDir.c_str(), 0700);
    const std::string path = logDir + "/log20261221.txt";
    {
        // The block frees the whole log text before anything is measured.
        const std::string log = MakeLog();
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(log.data(), 1, log.size(), out);
        std::fclose(out);
        std::printf("log file: %d lines, %.1f MB\n", kLines, static_cast<double>(log.size()) / 1e6);
    }
    std::snprintf(gSettings.LogPath, sizeof gSettings.LogPath, "%s", logDir.c_str());
    gSettings.NewLogDaily = 1;

    LogAnalysisDialog dialog(nullptr, QDate(2026, 12, 21));
    dialog.show();
    double readBest = 1e9, analysisBest = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        // Holds the fastest read so far, so each run's line prints that, next to its own analysis
        // time.
        readBest = std::min(readBest, ReadOnly(path));
        const double s = AnalyseOnce(dialog);
        analysisBest = std::min(analysisBest, s);
        std::printf("run %d: read only %.3f s, analysis %.3f s, rows listed %d\n", run + 1, readBest, s,
                    dialog.Model()->rowCount());
    }
    // A header click on the content column: the sort runs on the user-interface thread.
    QElapsedTimer sortTimer;
    sortTimer.start();
    dialog.Model()->SortByColumn(5);
    dialog.List()->viewport()->repaint();
    std::printf("sort by content s: %.3f\n", Seconds(sortTimer));
    if (dialog.Model()->rowCount() != kLines)
        std::printf("unexpected row count %d\n", dialog.Model()->rowCount());
    std::printf("read only s: %.3f\n", readBest);
    // Compares the best of each, which may come from different runs.
    std::printf("ratio to read only: %.1f\n", analysisBest / readBest);
    std::printf("log analysis s: %.3f\n", analysisBest);
    return 0;
}
