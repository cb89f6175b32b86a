// The Log analysis dialog on the request log of a real engine: a request that curl made
// through the HTTP proxy, with a few thousand lines of every protocol and some bad ones after
// it; analysis, the user/protocol/text filters, the header sort, the export (opened through a
// stand-in for the desktop's opener) and the report in headless Chromium; screenshots in
// English and Chinese.
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <fstream>
#include <memory>

#include "accounts/account_manager.h"
#include "config/profile_file.h"
#include "config/settings.h"
#include "console/log_analysis_dialog.h"
#include "console/log_hour_chart.h"
#include "console/log_table_model.h"
#include "engine_fixture.h"

namespace {

// The expected numbers below lean on this value. 3000 gives 125 lines in each of the 24 hours and
// 750 for each of the 4 users, but 13 kinds do not divide it: 230 each with 10 over, so the first
// ten kinds have 231 lines. A total that is not a multiple of 24 would upset the hour count.
constexpr int kGenerated = 3000;
// The protocol words the services write, each with an action and a content of its own.
const char* const kKinds[][3] = {
    {"HTTP", "GET", "http://www.site%d.example/page.html"},
    {"HTTPS", "CONNECT", "secure%d.example:443"},
    {"SOCKS5", "CONNECT", "10.1.2.%d:8080"},
    {"SOCKS4", "CONNECT", "192.0.2.%d:21"},
    {"FTP", "RETR", "/pub/file%d.tar.gz"},
    {"TELNET", "OPEN", "host%d.example"},
    {"NEWS", "GROUP", "comp.lang.c%d"},
    {"POP3", "RETR", "%d"},
    {"SMTP", "MAIL", "FROM:<u%d@mail.example>"},
    {"MMS", "Host:mms.example-Port:%d", ""},
    {"REAL", "PLAY", "rtsp://media.example/clip%d.rm"},
    {"MAP", "TCP", "-"},
    {"OTHERS", "CONNECT", "other%d.example:25"},
};
// Taken from the table, so a new kind enters the rotation by itself; the protocol count of 14 and
// the TELNET index 5 in the tests are written out and must follow by hand.
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];
const char* const kUsers[] = {"alice", "bob", "\xe5\xbc\xa0\xe4\xb8\x89", "Unknown"};  // the third is Chinese

std::string GeneratedLine(int i) {
    const auto& kind = kKinds[i % kKindCount];
    char content[128], line[400];
    // The third string of a kind is itself the printf format. One without a conversion, such as
    // the "-" of MAP, simply ignores the extra argument.
    std::snprintf(content, sizeof content, kind[2], i % 50);
    std::snprintf(line, sizeof line, "[2026-12-21 %02d:%02d:%02d] %s.%d %s %s %s %s", i * 24 / kGenerated,
                  i % 60, i % 60, i % 2 ? "10.0.0" : "192.168.1", i % 200 + 2, kUsers[i % 4], kind[0],
                  kind[1], content);
    return line;
}

// Reads the cells through the model in its current row order, so after a header click the result
// shows the sorted order.
QStringList Column(LogTableModel* model, int column) {
    QStringList cells;
    for (int r = 0; r < model->rowCount(); ++r) cells << model->index(r, column).data().toString();
    return cells;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration, and these depend on it:
// analysesTheEnginesLog creates the dialog_ that later ones use, the export sets the reportPath_
// that the Chromium test writes to again, and the change of language comes last because gSettings
// is shared by the whole process. A test that changes the filters or the file of dialog_ puts them
// back for the next one.
class LogAnalysisTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void analysesTheEnginesLog();
    void filtersByUserProtocolAndText();
    void headerSortsAndReverses();
    void newAnalysisReplacesARunningOne();
    void missingFileLeavesTheList();
    void exportWritesAnEscapedReportAndOpensIt();
    void reportInChromium();
    void widthsKeptByCloseOnly();
    void mainWindowEntryAndChineseScreenshots();

  private:
    // Returns false on a timeout instead of failing by itself, so that the QVERIFY at the call
    // stops the test that made it.
    bool Analyse(LogAnalysisDialog& dialog);
    void SetFilters(LogAnalysisDialog& dialog, const QString& user, const QString& protocol,
                    const QString& text);

    std::unique_ptr<EngineFixture> engine_;
    QProcess origin_;
    QTemporaryDir tools_;
    std::string logPath_, logName_, reportPath_;
    // How many lines the log has before the generated ones are added; the expected row counts
    // start from it.
    int realLines_ = 0;
    std::unique_ptr<LogAnalysisDialog> dialog_;
};

// The order matters: the engine must run before the settings are loaded and curl is sent, the real
// line must be in the file before the others are appended, and the accounts must be set before a
// dialog is made.
void LogAnalysisTest::initTestCase() {
    const int httpPort = FreePort();
    engine_ = std::make_unique<EngineFixture>(HttpOnlyEngineIni(httpPort));
    QVERIFY(engine_->Start());
    // Start waits for the engine's channel, not for the proxy port, so the port is polled
    // separately before curl uses it.
    QVERIFY(WaitFor([httpPort] { return Listens(httpPort); }));
    // Comes after the fixture has pointed this process at the engine's directories; LogPath below
    // has to be the folder the engine logs to.
    gSettings.Load();

    // The desktop's opener is a stand-in that notes what it was asked to open.
    const QString opener = tools_.path() + "/xdg-open";
    {
        // The stream is a temporary, closed at the end of the statement, so the script is complete
        // before it is made executable. It appends its first argument to "opened" next to itself,
        // one line for each call.
        std::ofstream(opener.toStdString())
            << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n";
    }
    ::chmod(opener.toLocal8Bit().constData(), 0755);
    ::setenv("PATH", (tools_.path() + ":" + qgetenv("PATH")).toLocal8Bit().constData(), 1);

    // An origin for one real request through the proxy; its URL carries markup.
    const int originPort = FreePort();
    QFile page(tools_.path() + "/page.html");
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<html><body>hello</body></html>\n");
    page.close();
    origin_.start("/usr/bin/python3", {"-m", "http.server", QString::number(originPort), "--bind",
                                       "127.0.0.1", "--directory", tools_.path()});
    QVERIFY(origin_.waitForStarted(5000));
    // A started process need not be listening yet; without this wait curl could arrive before the
    // server has bound its port.
    QVERIFY(WaitFor([originPort] { return Listens(originPort); }));
    // The angle brackets go out unescaped, so they reach the log as they are and give the export
    // something to escape.
    const QString url = QString("http://127.0.0.1:%1/page.html?q=<b>x</b>").arg(originPort);
    QCOMPARE(QProcess::execute("curl", {"-s", "-o", "/dev/null", "--max-time", "10", "-x",
                                        QString("127.0.0.1:%1").arg(httpPort), url}),
             0);

    logName_ = "log" + QDate::currentDate().toString("yyyyMMdd").toStdString() + ".txt";
    logPath_ = std::string(gSettings.LogPath) + "/" + logName_;
    // Waiting here keeps the real request the first line of the file; the tests look for it in row
    // 0.
    QVERIFY(WaitFor([this] { return ReadWhole(logPath_).find("<b>x</b>") != std::string::npos; }));
    realLines_ = 1;

    // Then lines of every protocol, and lines that are not log lines: cut off, binary, 100 KB
    // long, not UTF-8. Each bad line is followed by a good one that must survive it.
    std::ofstream log(logPath_, std::ios::binary | std::ios::app);
    // The file is opened in binary mode, so the line ends are written as exactly these two bytes.
    for (int i = 0; i < kGenerated; ++i) log << GeneratedLine(i) << "\r\n";
    log << "[2026-12-21 23:5\r\n";
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end: 5 control and high bytes, 4 for "[31m", 8 for " binary " with its spaces, 1 zero byte
    // and 2 for the line end make 20.
    log << std::string("\x00\x01\xff\xfe\x1b[31m binary \x00\r\n", 20);
    log << "[2026-12-21 23:59:00] 10.0.0.200 alice HTTP GET http://long.example/" << std::string(100000, 'x')
        << "\r\n";
    // The bytes f6 and e9 are Latin-1 letters and not valid UTF-8 where they stand; the line must
    // still be listed, with each replaced.
    log << "[2026-12-21 23:59:01] 10.0.0.201 j\xf6rg FTP RETR caf\xe9.txt\r\n";
    log << "[2026-12-21 23:59:02] 10.0.0.202 bob POP3 RETR 7";  // cut off: no line end
    // Flushes the last, unterminated line to disk before a dialog reads the file.
    log.close();

    // Set in this process, where the dialog runs, to fill its user list. The other generated users
    // have no account, so they can turn up in the rows without being offered there.
    std::vector<Account> accounts(2);
    std::snprintf(accounts[0].UserName, sizeof accounts[0].UserName, "alice");
    std::snprintf(accounts[1].UserName, sizeof accounts[1].UserName, "bob");
    AccountManager::Instance().SetAccounts(accounts);
}

// The dialog goes before the engine, whose fixture owns the directory with the log. Waiting after
// the kill lets the origin end before its QProcess is destroyed.
void LogAnalysisTest::cleanupTestCase() {
    dialog_.reset();
    origin_.kill();
    origin_.waitForFinished(5000);
    engine_.reset();
}

// The spy is set up before the click so that a signal sent during the click is counted. wait()
// notices just the signals that come after it is called, hence the look at count() first.
bool LogAnalysisTest::Analyse(LogAnalysisDialog& dialog) {
    QSignalSpy done(&dialog, &LogAnalysisDialog::analysisFinished);
    QTest::mouseClick(dialog.findChild<QPushButton*>("analysisButton"), Qt::LeftButton);
    return done.count() > 0 || done.wait(20000);
}

// The object names are an agreement with the dialog: findChild returns null for a name that is
// gone, and the call through it would crash. The caller starts the analysis afterwards.
void LogAnalysisTest::SetFilters(LogAnalysisDialog& dialog, const QString& user, const QString& protocol,
                                 const QString& text) {
    dialog.findChild<QComboBox*>("userName")->setEditText(user);
    dialog.findChild<QComboBox*>("protocol")->setEditText(protocol);
    dialog.findChild<QLineEdit*>("filter")->setText(text);
}

void LogAnalysisTest::analysesTheEnginesLog() {
    dialog_ = std::make_unique<LogAnalysisDialog>();
    dialog_->show();
    auto* files = dialog_->findChild<QComboBox*>("logFile");
    QCOMPARE(files->currentText(), QString::fromStdString(logName_));
    auto* users = dialog_->findChild<QComboBox*>("userName");
    QVERIFY(users->findText("alice") >= 0 && users->findText("bob") >= 0);
    QCOMPARE(dialog_->findChild<QComboBox*>("protocol")->count(), 14);  // the 13 words and an empty one

    QVERIFY(Analyse(*dialog_));
    // 1 + 3000 + 3 = 3004 rows are expected, so the cut-off time stamp and the binary line must
    // add none, nor swallow the good line after them.
    LogTableModel* model = dialog_->Model();
    // The real request, every generated line, the 100 KB one, the Latin-1 one, the last one.
    QCOMPARE(model->rowCount(), realLines_ + kGenerated + 3);
    QCOMPARE(model->index(0, 3).data().toString(), QString("HTTP"));
    QCOMPARE(model->index(0, 4).data().toString(), QString("GET"));
    QVERIFY(model->index(0, 6).data().toString().endsWith("/page.html?q=<b>x</b>"));
    // The last three rows are the 100 KB line, the Latin-1 line and the unterminated one, so the
    // Latin-1 line is second from the end.
    const int latin = model->rowCount() - 2;
    // The one invalid byte becomes U+FFFD, which is ef bf bd in UTF-8; the letters around it stay.
    QCOMPARE(model->index(latin, 2).data().toString(), QString::fromUtf8("j\xef\xbf\xbdrg"));
    // The 48 characters are what stands before the content: 21 for the bracketed time, 10 for the
    // address, 5 for alice, 4 for HTTP, 3 for GET and 5 spaces. That leaves 4048 for the URL.
    QCOMPARE(model->index(latin - 1, 6).data().toString().size(), 4096 - 48);  // cut at 4096 characters
    QVERIFY(dialog_->Status()->text().contains(QString::number(model->rowCount())));
    // The summary of the rows listed.
    const bool realAt23 = model->index(0, 0).data().toString().mid(11, 2) == "23";
    // Hour 23 has 125 generated lines and the three added at 23:59, 128 in all, or 129 when the
    // test itself runs in that hour. The hour is at characters 11 and 12 of the time cell, which
    // has no brackets.
    QCOMPARE(dialog_->HourChart()->Counts()[23], std::size_t(kGenerated / 24 + 3 + (realAt23 ? 1 : 0)));
    QCOMPARE(dialog_->TopUsers()->topLevelItemCount(), 5);  // the four generated ones and the Latin-1 one
    // alice, bob and Unknown each have 750 generated lines and one more, so with 751 apiece this
    // also fixes which of them leads a tie.
    QCOMPARE(dialog_->TopUsers()->topLevelItem(0)->text(0), QString("Unknown"));  // with the real request
    QCOMPARE(dialog_->TopSites()->topLevelItem(0)->text(1).toInt() > 0, true);
    Save(dialog_.get(), engine_->ArtefactDir(), "log-analysis-en.png");
}

// Counts the expected rows with the remainders GeneratedLine uses, then compares them with what
// the dialog lists for each set of filters.
void LogAnalysisTest::filtersByUserProtocolAndText() {
    int ftp = 0, alice = 0, tenNet = 0, dashKept = 0;
    for (int i = 0; i < kGenerated; ++i) {
        const std::string protocol = kKinds[i % kKindCount][0];
        ftp += protocol == "FTP";
        alice += i % 4 == 0;
        tenNet += i % 2 == 1;
        dashKept += protocol != "MAP";  // its content is "-"
    }
    struct Case {
        const char* user;
        const char* protocol;
        const char* text;
        int rows;
    };
    // In numbers: 231 + 1 = 232 FTP rows, 750 + 1 = 751 for alice, 231 for TELNET, 1500 + 3 = 1503
    // for 10.0.0 and 1 + 2770 + 3 = 2774 for "-". That last text is expected to drop the 230 rows
    // whose content is just "-", not to search for a dash.
    const Case cases[] = {
        {"", "ftp", "", ftp + 1},      // "ftp" matches "FTP"; the Latin-1 line is FTP too
        {"ALICE", "", "", alice + 1},  // and the 100 KB line
        {"", "Telnet", "", kGenerated / kKindCount + (kGenerated % kKindCount > 5 ? 1 : 0)},
        {"", "", "10.0.0", tenNet + 3},  // the address column; the long, Latin-1 and last lines
        {"", "", "-", realLines_ + dashKept + 3},
        {"nobody", "", "", 0},
    };
    for (const Case& c : cases) {
        SetFilters(*dialog_, QString::fromUtf8(c.user), c.protocol, c.text);
        QVERIFY(Analyse(*dialog_));
        QCOMPARE(dialog_->Model()->rowCount(), c.rows);
    }
    // The counts above would not notice wrong rows in the right number, so here the protocol of
    // each row is checked.
    SetFilters(*dialog_, "", "FTP", "");
    QVERIFY(Analyse(*dialog_));
    for (const QString& protocol : Column(dialog_->Model(), 3)) QCOMPARE(protocol, QString("FTP"));
    // Leaves the full list in dialog_ for the tests that follow.
    SetFilters(*dialog_, "", "", "");
    QVERIFY(Analyse(*dialog_));
}

void LogAnalysisTest::headerSortsAndReverses() {
    QHeaderView* header = dialog_->List()->horizontalHeader();
    // Mouse events of a header go to its viewport, and the section position is in viewport
    // coordinates, so the click lands on the column even when the list is scrolled.
    const auto click = [header](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    click(2);
    QStringList users = Column(dialog_->Model(), 2);
    QStringList sorted = users;
    // The expected order is that of the UTF-8 bytes, which puts Unknown before alice and the
    // Chinese name last.
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    QCOMPARE(users, sorted);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    click(2);
    // Compares the user column alone, so the order of rows with the same user is left open.
    QStringList reversed = Column(dialog_->Model(), 2);
    std::reverse(reversed.begin(), reversed.end());
    QCOMPARE(reversed, users);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    click(1);
    const QStringList addresses = Column(dialog_->Model(), 1);
    QVERIFY(addresses.indexOf("10.0.0.101") >= 0);
    QVERIFY(addresses.indexOf("10.0.0.101") < addresses.indexOf("10.0.0.9"));  // as text
}

// The second Analyse is called before the event loop runs again, while the first is still under
// way. The first must neither report its end nor leave HTTP rows in the list.
void LogAnalysisTest::newAnalysisReplacesARunningOne() {
    LogAnalysisDialog dialog;
    QSignalSpy done(&dialog, &LogAnalysisDialog::analysisFinished);
    SetFilters(dialog, "", "HTTP", "");
    dialog.Analyse();
    SetFilters(dialog, "", "NEWS", "");
    dialog.Analyse();
    QVERIFY(done.wait(20000));
    // Gives a late signal of the replaced analysis time to arrive; without the pause the count of
    // 1 would prove little.
    QTest::qWait(200);
    QCOMPARE(done.count(), 1);
    // With an empty list the loop below would pass without checking anything.
    QVERIFY(dialog.Model()->rowCount() > 0);
    for (const QString& protocol : Column(dialog.Model(), 3)) QCOMPARE(protocol, QString("NEWS"));
    // A dialog closed while its analysis runs takes the worker with it.
    for (int i = 0; i < 20; ++i) {
        // Destroyed right after the start, twenty times over, so that the worker is caught at
        // different points of its run.
        auto closing = std::make_unique<LogAnalysisDialog>();
        closing->Analyse();
        closing.reset();
    }
    // Runs the event loop, so that anything still queued by those workers is delivered now and
    // would show up here.
    QTest::qWait(100);
}

void LogAnalysisTest::missingFileLeavesTheList() {
    const int before = dialog_->Model()->rowCount();
    auto* files = dialog_->findChild<QComboBox*>("logFile");
    files->setEditText("log19990101.txt");
    // The analysis must report its end even when the file cannot be read; otherwise this would run
    // into the timeout.
    QVERIFY(Analyse(*dialog_));
    QCOMPARE(dialog_->Model()->rowCount(), before);
    QVERIFY(dialog_->Status()->text().contains("log19990101.txt"));
    // An empty file gives an empty list.
    std::ofstream(std::string(gSettings.LogPath) + "/log20000101.txt");
    files->setEditText("log20000101.txt");
    QVERIFY(Analyse(*dialog_));
    QCOMPARE(dialog_->Model()->rowCount(), 0);
    // Goes back to the engine's log, since the export test counts the rows and looks for the real
    // request.
    files->setEditText(QString::fromStdString(logName_));
    QVERIFY(Analyse(*dialog_));
    QCOMPARE(dialog_->Model()->rowCount(), before);
}

void LogAnalysisTest::exportWritesAnEscapedReportAndOpensIt() {
    reportPath_ = std::string(gSettings.LogPath) + "/report-test.htm";
    QString proposed;
    {
        // The click on the export button does not return until the file dialog is closed, so the
        // handler that answers it has to be in place first.
        ModalHandler handler([this, &proposed](QWidget* modal) {
            if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
                // Read before the name is replaced below, as this is the name the dialog proposed.
                proposed = chooser->selectedFiles().value(0);
                auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
                if (name) name->setText(QString::fromStdString(reportPath_));
                // accept is protected in QFileDialog but public in QDialog, hence the cast; the
                // call is virtual and still reaches the override.
                static_cast<QDialog*>(chooser)->accept();  // QFileDialog::accept checks the name
            }
        });
        QTest::mouseClick(dialog_->findChild<QPushButton*>("exportButton"), Qt::LeftButton);
    }
    QCOMPARE(QFileInfo(proposed).fileName(), "analysis" + QDate::currentDate().toString("yyyyMMdd") + ".htm");
    const std::string html = ReadWhole(reportPath_);
    const std::string head =
        "<table border=\"1\" cellpadding=\"0\" cellspacing=\"0\">\r\n<tr><td nowrap>&nbsp;";
    QCOMPARE(html.substr(0, head.size()), head);
    // The cell and row end right after the URL, so this also checks that the content is the last
    // column and that nothing is cut from it.
    QVERIFY(html.find("page.html?q=&lt;b&gt;x&lt;/b&gt;</td></tr>\r\n") != std::string::npos);
    QVERIFY(html.find("<b>") == std::string::npos);
    // The escape byte occurs in the binary line alone, so finding it would mean that line got into
    // the report.
    QVERIFY(html.find("\x1b") == std::string::npos);
    QVERIFY(html.find("j\xef\xbf\xbdrg") != std::string::npos);
    QVERIFY(html.find("\xe5\xbc\xa0\xe4\xb8\x89") != std::string::npos);
    QVERIFY(html.find("<svg") != std::string::npos);
    QVERIFY(html.find("<script") == std::string::npos);
    // One "<tr>" per listed row in the table, before its "</table>".
    const std::string table = html.substr(0, html.find("</table>"));
    std::size_t rows = 0;
    // Counts the opening tags by searching on from one character past the last hit. Cutting at the
    // first "</table>" keeps rows of later tables in the summary out of the count.
    for (std::size_t at = table.find("<tr>"); at != std::string::npos; at = table.find("<tr>", at + 1))
        ++rows;
    QCOMPARE(rows, static_cast<std::size_t>(dialog_->Model()->rowCount()));
    struct stat info {};
    QCOMPARE(::stat(reportPath_.c_str(), &info), 0);
    // The mask drops the file type bits; what is left must let the owner read and write and give
    // nobody else access.
    QCOMPARE(info.st_mode & 0777, 0600u);
    // Handed to the desktop's opener.
    QVERIFY(WaitFor([this] {
        // The opener is a separate process, so its note may come some time after the export has
        // returned.
        return ReadWhole(tools_.path().toStdString() + "/opened").find(reportPath_) != std::string::npos;
    }));
    // A folder that cannot take the report: nothing is opened, the status line says so.
    QVERIFY(!dialog_->ExportTo("/nonexistent-dir/report.htm"));
    QVERIFY(dialog_->Status()->text().contains("/nonexistent-dir/report.htm"));
}

void LogAnalysisTest::reportInChromium() {
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty()) QSKIP("chromium is not installed");
    // A report short enough that its summary shows below the table.
    SetFilters(*dialog_, "", "", "site2");
    // "site2" matches the numbers 2 and 20 to 29, 11 of the 50 in the HTTP addresses, which comes
    // to 51 of the 231 HTTP lines.
    QVERIFY(Analyse(*dialog_));
    QVERIFY(dialog_->Model()->rowCount() > 0 && dialog_->Model()->rowCount() < 80);
    QVERIFY(dialog_->ExportTo(QString::fromStdString(reportPath_)));
    SetFilters(*dialog_, "", "", "");
    // A profile of its own keeps this run apart from a browser that is already open and from the
    // user's settings.
    QTemporaryDir profile;
    const QString shot = engine_->ArtefactDir() + "/log-report-chromium.png";
    // A picture left by an earlier run would otherwise pass for the new one if the browser wrote
    // none.
    QFile::remove(shot);
    QStringList args = {"--headless",
                        "--disable-gpu",
                        "--no-first-run",
                        "--disable-background-networking",
                        "--disable-component-update",
                        "--disable-sync",
                        "--user-data-dir=" + profile.path(),
                        "--window-size=1000,2400",
                        "--screenshot=" + shot,
                        "file://" + QString::fromStdString(reportPath_)};
    // Chromium refuses to start as root with its sandbox on, as happens in containers.
    if (::geteuid() == 0) args.prepend("--no-sandbox");
    QProcess browser;
    // Puts both output streams into the one text that is shown when no picture can be loaded.
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.start(chromium, args);
    QVERIFY(browser.waitForStarted(10000));
    if (!browser.waitForFinished(90000)) {
        browser.kill();
        browser.waitForFinished(5000);
        QFAIL("chromium did not finish");
    }
    QImage image(shot);
    QVERIFY2(!image.isNull(), browser.readAll().constData());
    // The page drew a table: some pixels are dark (text and borders), most are light.
    int dark = 0;
    // Every fourth pixel both ways is enough: a picture of 1000 by 2400 gives 150,000 samples, of
    // which more than 100 must be dark.
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) dark += qGray(image.pixel(x, y)) < 96;
    QVERIFY(dark > 100);
}

// Leaves its stored widths in the ini file, so the dialogs of the next test open with them.
void LogAnalysisTest::widthsKeptByCloseOnly() {
    const std::string ini = Settings::IniPath();
    {
        LogAnalysisDialog dialog;
        dialog.show();
        dialog.List()->horizontalHeader()->resizeSection(0, 150);
        dialog.reject();  // Escape
    }
    // Getting the default back shows that the key was not written at all.
    QCOMPARE(ReadProfileString(ini, "ListWidth", "LogAnalysis", "none"), std::string("none"));
    {
        LogAnalysisDialog dialog;
        dialog.show();
        dialog.List()->horizontalHeader()->resizeSection(0, 150);
        dialog.List()->horizontalHeader()->resizeSection(6, 260);
        QTest::mouseClick(dialog.findChild<QPushButton*>("closeButton"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    // The columns 0 and 6 have the widths set above; the others are stored as well, at the widths
    // they had.
    QCOMPARE(ReadProfileString(ini, "ListWidth", "LogAnalysis", ""), std::string("150,100,80,50,50,200,260"));
    WriteProfileString(ini, "ListWidth", "LogAnalysis", "0,90,80,50,50,200,200");
    LogAnalysisDialog dialog;
    // The width is in place without show(), so it is applied while the dialog is made. The stored
    // 90 beside it is kept, so one unusable number does not discard the rest.
    QCOMPARE(dialog.List()->horizontalHeader()->sectionSize(0), 100);  // a stored 0
    QCOMPARE(dialog.List()->horizontalHeader()->sectionSize(1), 90);
}

void LogAnalysisTest::mainWindowEntryAndChineseScreenshots() {
    {
        bool opened = false;
        // RunLogAnalysisDialog returns once its dialog is closed, so the handler must exist before
        // the call and has to close it.
        ModalHandler handler([&opened](QWidget* modal) {
            if (auto* dialog = qobject_cast<LogAnalysisDialog*>(modal)) {
                opened = true;
                dialog->reject();
            }
        });
        RunLogAnalysisDialog(nullptr);
        QVERIFY(opened);
    }
    std::snprintf(gSettings.Language, sizeof gSettings.Language, "ChineseGB");
    QVERIFY(gSettings.Save());
    // The dialog made next takes its texts from the reloaded settings; that is why this test uses
    // a new one and not dialog_.
    gSettings.Load();
    LogAnalysisDialog dialog;
    dialog.show();
    QCOMPARE(dialog.findChild<QPushButton*>("analysisButton")->text(), QString::fromUtf8("分析"));
    QCOMPARE(dialog.Model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             QString::fromUtf8("时间"));
    QVERIFY(Analyse(dialog));
    Save(&dialog, engine_->ArtefactDir(), "log-analysis-zh.png");
    // Puts the stored language back, as the ini file had been changed by the Save above.
    std::snprintf(gSettings.Language, sizeof gSettings.Language, "English");
    gSettings.Save();
}

// Supplies main with a QApplication, which the widgets need, and runs the slots. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(LogAnalysisTest)
#include "log_analysis_test.moc"
