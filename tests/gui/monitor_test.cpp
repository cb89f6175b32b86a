// The On-line monitor against a real engine in service mode over the real channel, with curl
// as the client and a small local origin: the log shows what curl just asked for, the account
// and address lists count its connections, a kill ends its download, a message reaches its next
// request once, Clear Logs deletes only the log files and Flow Stats has the engine write the
// traffic file. Screenshots of the three tabs and the Send Message dialog in two languages.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>

#include "accounts/account_manager.h"
#include "config/fixed_text.h"
#include "config/settings.h"
#include "console/log_analysis_dialog.h"
#include "console/log_line_relay.h"
#include "console/main_window.h"
#include "console/monitor_rows.h"
#include "console/online_monitor.h"
#include "console/qt_texts.h"
#include "engine_fixture.h"
#include "host/console_session.h"
#include "host/console_ui.h"

namespace {

// The console side's events: log lines reach the window as in the desktop console.
class TestUi : public ConsoleUi {
  public:
    bool RequireLogin() override { return true; }
    int Run() override { return 0; }
    void RequestClose() override {}
    void ShowNotice(const std::string&) override {}
    void OnLogLine(const std::string& line) override { relay.Push(line); }
    QPointer<MainWindow> window;
    LogLineRelay relay{[this](const QString& line) {
        if (window) window->OnLogLine(line);
    }};
};

// An origin on a port of its own: "/slow" trickles a kilobyte every 100 ms for at most a minute,
// everything else answers "origin says hi".
constexpr const char* kOriginScript = R"(
import http.server, socketserver, sys, time
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        if self.path.endswith('/slow'):
            self.send_response(200)
            self.send_header('Content-Length', str(600 * 1024))
            self.end_headers()
            for _ in range(600):
                self.wfile.write(b'x' * 1024)
                self.wfile.flush()
                time.sleep(0.1)
            return
        body = b'origin says hi'
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &t);
    return date;
}

void AccountSection(std::ostream& out, int number, const char* name, const char* ip, int maxConn) {
    char section[16];
    std::snprintf(section, sizeof section, "[User%03d]", number);
    out << section << "\r\nUserName=" << name << "\r\nPassword=\r\nMACAddress=\r\nIPAddressLow=" << ip
        << "\r\nIPAddressHigh=" << ip << "\r\nServiceMask=254\r\nMaxConn=" << maxConn
        << "\r\nBandWidth=-1\r\nWebFilter=-1\r\nTimeSchedule=-1\r\nEnableUserPassword=0\r\n"
           "EnableIPAddress=1\r\nEnableMACAddress=0\r\nEnable=1\r\nBelongsGroup=0\r\nBelongsGroupName=\r\n"
           "IsGroup=0\r\nAutoDisable=0\r\nDisableDateTime=2000-01-01 00:00:00\r\n";
}

// The row of list whose column holds text; -1 when none.
int FindRow(QTableWidget* list, int column, const QString& text) {
    for (int row = 0; row < list->rowCount(); ++row)
        if (list->item(row, column) && list->item(row, column)->text().contains(text)) return row;
    return -1;
}

}  // namespace

class MonitorTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void logTabShowsTheRequestCurlJustMade();
    void logAnalysisButtonOpensTheAnalysis();
    void accountAndAddressListsCountAndKillEndsTheDownload();
    void messageIsShownOnceThenRequestsPass();
    void messageToAMachineNameFindsItsAddress();
    void clearLogsDeletesOnlyTheLogFiles();
    void flowStatsHasTheEngineWriteTheTrafficFile();
    void closeKeepsWidthsEscapeDoesNotAndTheTabIsKept();
    void chineseScreenshots();

  private:
    // Opens the monitor from the main window and runs body inside it; others handles every
    // other modal dialog that opens meanwhile. The monitor is closed by Escape afterwards
    // unless body closed it.
    void WithMonitor(const std::function<void(OnlineMonitor*)>& body,
                     const std::function<void(QWidget*)>& others = {});
    // Runs curl through the proxy; its standard output, and its exit code in code.
    QByteArray Curl(const QString& path, int* code = nullptr, int limitMs = 20000);
    QString Url(const QString& path) const {
        return QString("http://127.0.0.1:%1%2").arg(originPort_).arg(path);
    }
    QString LogDir() const { return QString::fromStdString(engine_->Home()) + "/Log"; }

    int httpPort_ = 0, originPort_ = 0;
    std::unique_ptr<EngineFixture> engine_;
    std::unique_ptr<TestUi> ui_;
    std::unique_ptr<ConsoleSession> session_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<QProcess> origin_;
    QString fakeBin_;
};

void MonitorTest::initTestCase() {
    InstallQtTextTranslator();
    httpPort_ = FreePort();
    IniSections ini = HttpOnlyEngineIni(httpPort_);
    ini["System"]["DisableExternalUser"] = "0";
    ini["Log"] = {{"SaveLogs", "1"}, {"NewLogDaily", "1"}, {"RequestURL", "1"}};
    engine_ = std::make_unique<EngineFixture>(ini);
    // alice is every local client, without a password; bob and carol are elsewhere.
    std::ofstream accounts(engine_->Home() + "/AccInfo.ini", std::ios::binary);
    accounts << "[System]\r\nUserCount=3\r\nAuthModel=1\r\nAuthType=0\r\nWebFilterCount=0\r\n"
                "TimeScheduleCount=0\r\n";
    AccountSection(accounts, 1, "alice", "127.0.0.1", -1);
    AccountSection(accounts, 2, "bob", "9.0.0.1", 2);
    AccountSection(accounts, 3, "carol", "10.0.0.1", 10);
    accounts.close();
    QVERIFY(engine_->Start());
    QVERIFY(WaitFor([this] { return Listens(httpPort_); }));
    gSettings.Load();
    AccountManager::Instance().LoadAccounts();

    origin_ = std::make_unique<QProcess>();
    origin_->start("/usr/bin/python3", {"-c", kOriginScript});
    QVERIFY(origin_->waitForStarted(5000));
    QVERIFY(WaitFor([this] { return origin_->canReadLine(); }));
    originPort_ = origin_->readLine().trimmed().toInt();
    QVERIFY(originPort_ > 0);

    // The desktop's opener is replaced by one that records what it was asked to open.
    fakeBin_ = QString::fromStdString(engine_->Home()) + "/fakebin";
    QDir().mkpath(fakeBin_);
    const std::string opener = fakeBin_.toStdString() + "/xdg-open";
    std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> \"" << fakeBin_.toStdString() << "/opened\"\n";
    ::chmod(opener.c_str(), 0755);
    ::setenv("PATH", (fakeBin_.toStdString() + ":" + std::getenv("PATH")).c_str(), 1);

    ui_ = std::make_unique<TestUi>();
    session_ = std::make_unique<ConsoleSession>(*ui_, std::getenv("QORVANE_RUNTIME_DIR"));
    QVERIFY(session_->Open());
    MainWindowHost host{[] { return true; }, [] {}, [] {}};
    window_ = std::make_unique<MainWindow>(session_.get(), host);
    ui_->window = window_.get();
    window_->show();
}

void MonitorTest::cleanupTestCase() {
    window_.reset();
    if (session_) session_->Close();
    session_.reset();
    engine_.reset();
    if (origin_) {
        origin_->kill();
        origin_->waitForFinished(5000);
    }
}

void MonitorTest::WithMonitor(const std::function<void(OnlineMonitor*)>& body,
                              const std::function<void(QWidget*)>& others) {
    bool ran = false, started = false;
    ModalHandler handler([&](QWidget* modal) {
        if (auto* monitor = qobject_cast<OnlineMonitor*>(modal)) {
            // The monitor is the active modal again after each dialog it opened: once only.
            if (started) return;
            started = true;
            QTimer::singleShot(0, monitor, [&, monitor] {
                body(monitor);
                ran = true;
                if (monitor->isVisible()) monitor->reject();
            });
        } else if (others) {
            QWidget* target = modal;
            QTimer::singleShot(0, target, [&others, target] { others(target); });
        }
    });
    QMetaObject::invokeMethod(window_->ToolbarAction(4), "trigger", Qt::QueuedConnection);
    QVERIFY(WaitFor([&] { return ran && !(window_->Monitor() && window_->Monitor()->isVisible()); }, 120000));
}

QByteArray MonitorTest::Curl(const QString& path, int* code, int limitMs) {
    QProcess curl;
    curl.start("curl",
               {"-s", "--max-time", "90", "-x", QString("http://127.0.0.1:%1").arg(httpPort_), Url(path)});
    if (!curl.waitForStarted(5000)) return {};
    // The event loop goes on meanwhile: the monitor keeps taking log lines.
    WaitFor([&] { return curl.state() == QProcess::NotRunning; }, limitMs);
    if (code) *code = curl.exitStatus() == QProcess::NormalExit ? curl.exitCode() : -1;
    return curl.readAllStandardOutput();
}

void MonitorTest::logTabShowsTheRequestCurlJustMade() {
    QCOMPARE(Curl("/before-opening"), QByteArray("origin says hi"));
    // The line is in today's file by the time curl has its answer.
    QVERIFY(WaitFor([this] {
        return ReadWhole(LogDir().toStdString() + "/log" + Today() + ".txt").find("/before-opening") !=
               std::string::npos;
    }));
    WithMonitor([this](OnlineMonitor* monitor) {
        QCOMPARE(monitor->windowTitle(), QString("Connection information"));
        QTableWidget* log = monitor->List(OnlineMonitor::kLogTab);
        QCOMPARE(monitor->Tabs()->currentIndex(), int(OnlineMonitor::kLogTab));
        QCOMPARE(log->horizontalHeaderItem(3)->text(), QString("Action"));
        // The opening tail of the file: the header line is dropped, the request is there.
        const int before = FindRow(log, 3, "/before-opening");
        QVERIFY(before >= 0);
        QCOMPARE(log->item(before, 1)->text(), QString("alice"));
        QCOMPARE(log->item(before, 2)->text(), QString("127.0.0.1"));
        QVERIFY(log->item(before, 3)->text().startsWith("HTTP GET http://127.0.0.1:"));
        // A request made while the monitor is open arrives as a log line.
        QCOMPARE(Curl("/while-open"), QByteArray("origin says hi"));
        QVERIFY(WaitFor([&] { return FindRow(log, 3, "/while-open") >= 0; }));
        QCOMPARE(log->item(log->rowCount() - 1, 3)->text().endsWith("/while-open"), true);
        QCOMPARE(log->item(log->rowCount() - 1, 0)->text().size(), 8);  // hh:mm:ss

        // Copy: the cells of the first selected row, each followed by a tab.
        log->selectRow(before);
        monitor->CopySelected();
        const QString copied = QApplication::clipboard()->text();
        QCOMPARE(copied.count('\t'), 4);
        QVERIFY(copied.contains("\talice\t127.0.0.1\tHTTP GET "));
        Save(monitor, engine_->ArtefactDir(), "monitor-log-en.png");

        // The scrolling view: at 40 rows it is cut to its last 5 before the next one is added;
        // with Stop Scroll it grows; a line without a dotted address is not shown.
        while (log->rowCount() < 39) monitor->AddLogLine("[2026-12-21 10:00:00] 10.0.0.1 bob HTTP GET fill");
        monitor->AddLogLine("[2026-12-21 10:00:01] 10.0.0.1 bob HTTP GET fortieth");
        QCOMPARE(log->rowCount(), 40);
        monitor->AddLogLine("[2026-12-21 10:00:02] 10.0.0.2 bob HTTP GET after");
        QCOMPARE(log->rowCount(), 6);
        QCOMPARE(log->item(4, 3)->text(), QString("HTTP GET fortieth"));
        QCOMPARE(log->item(5, 2)->text(), QString("10.0.0.2"));
        monitor->AddLogLine("[2026-12-21 10:00:03] Unknown bob HTTP GET x");
        monitor->AddLogLine("[0000-00-00 00:00:00] ");
        QCOMPARE(log->rowCount(), 6);
        monitor->StopScroll()->setChecked(true);
        for (int i = 0; i < 50; ++i) monitor->AddLogLine("[2026-12-21 10:00:04] 10.0.0.3 bob HTTP GET kept");
        QCOMPARE(log->rowCount(), 56);
        // ... but not without end: at its ceiling the oldest rows go in one cut.
        while (log->rowCount() < kStoppedLogRowsLimit)
            monitor->AddLogLine("[2026-12-21 10:00:05] 10.0.0.3 bob HTTP GET many");
        monitor->AddLogLine("[2026-12-21 10:00:06] 10.0.0.4 bob HTTP GET newest");
        QCOMPARE(log->rowCount(), kStoppedLogRowsLimit - kStoppedRowsDropped + 1);
        QCOMPARE(log->item(log->rowCount() - 1, 2)->text(), QString("10.0.0.4"));
        monitor->StopScroll()->setChecked(false);

        // A double-click on the icon moves to the next tab.
        QTest::mouseDClick(monitor->findChild<QLabel*>("monitorIcon"), Qt::LeftButton);
        QCOMPARE(monitor->Tabs()->currentIndex(), int(OnlineMonitor::kAccountTab));
        monitor->Tabs()->setCurrentIndex(OnlineMonitor::kLogTab);
    });
}

void MonitorTest::logAnalysisButtonOpensTheAnalysis() {
    bool opened = false;
    WithMonitor(
        [](OnlineMonitor* monitor) { monitor->findChild<QPushButton*>("logAnalysis")->click(); },
        [&](QWidget* modal) {
            auto* analysis = qobject_cast<LogAnalysisDialog*>(modal);
            if (!analysis) return;
            // It lists today's log, the file the monitor shows.
            opened = analysis->findChild<QComboBox*>("logFile")->currentText() ==
                     QString::fromStdString("log" + Today() + ".txt");
            analysis->reject();
        });
    QVERIFY(opened);
}

void MonitorTest::accountAndAddressListsCountAndKillEndsTheDownload() {
    WithMonitor([this](OnlineMonitor* monitor) {
        QProcess download;
        download.start("curl", {"-s", "-o", "/dev/null", "--max-time", "90", "-x",
                                QString("http://127.0.0.1:%1").arg(httpPort_), Url("/slow")});
        QVERIFY(download.waitForStarted(5000));

        monitor->Tabs()->setCurrentIndex(OnlineMonitor::kAccountTab);
        QTableWidget* accounts = monitor->List(OnlineMonitor::kAccountTab);
        QCOMPARE(accounts->rowCount(), 3);
        QCOMPARE(accounts->item(0, 0)->text(), QString("alice"));
        QCOMPARE(accounts->item(0, 1)->text(), QString("127.0.0.1"));
        // A click on a header sorts by its column, the same column again reverses: addresses
        // as numbers, connections by the limit after the "/".
        auto names = [&] {
            QStringList order;
            for (int row = 0; row < accounts->rowCount(); ++row) order << accounts->item(row, 0)->text();
            return order.join(",");
        };
        QHeaderView* header = accounts->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
        QCOMPARE(names(), QString("bob,carol,alice"));
        monitor->SortAccounts(1);
        QCOMPARE(names(), QString("alice,carol,bob"));
        QVERIFY(WaitFor([&] { return accounts->item(2, 2)->text() == "0/2"; }, 15000));
        monitor->SortAccounts(2);
        QCOMPARE(names(), QString("alice,bob,carol"));
        monitor->SortAccounts(0);
        QCOMPARE(names(), QString("alice,bob,carol"));
        QVERIFY(accounts->isColumnHidden(kAccountBytes));
        // One connection of an account without a limit, and bytes moving.
        QVERIFY(WaitFor([&] { return accounts->item(0, 2)->text() == "1/-1"; }, 15000));
        QVERIFY(WaitFor([&] { return accounts->item(0, 3)->text().toLongLong() > 0; }, 15000));
        QVERIFY(accounts->item(0, 4)->text().toLongLong() > 0);
        QCOMPARE(monitor->SessionsCount()->text(), QString("1"));
        QCOMPARE(monitor->UsersCount()->text(), QString("1"));
        Save(monitor, engine_->ArtefactDir(), "monitor-account-en.png");

        monitor->Tabs()->setCurrentIndex(OnlineMonitor::kIpTab);
        QTableWidget* clients = monitor->List(OnlineMonitor::kIpTab);
        QVERIFY(WaitFor([&] { return clients->rowCount() == 1; }, 15000));
        QCOMPARE(clients->item(0, 0)->text(), QString("127.0.0.1"));
        QCOMPARE(clients->item(0, 1)->text(), QString("1"));
        QCOMPARE(clients->item(0, 2)->text(), QString("alice"));
        Save(monitor, engine_->ArtefactDir(), "monitor-ip-en.png");

        // The kill ends curl's download long before the origin would have finished it.
        QVERIFY(download.state() != QProcess::NotRunning);
        clients->selectRow(0);
        monitor->KillSelected();
        QVERIFY(WaitFor([&] { return download.state() == QProcess::NotRunning; }, 15000));
        QVERIFY(download.exitCode() != 0);
        QVERIFY(monitor->LastKilled() >= 1);
        // The address goes from the list once its session has ended.
        QVERIFY(WaitFor([&] { return clients->rowCount() == 0; }, 15000));
        QVERIFY(WaitFor([&] { return monitor->SessionsCount()->text() == "0"; }, 15000));
    });
}

void MonitorTest::messageIsShownOnceThenRequestsPass() {
    QString preset;
    int cutTo = -1;
    WithMonitor(
        [this](OnlineMonitor* monitor) {
            monitor->Tabs()->setCurrentIndex(OnlineMonitor::kLogTab);
            QTableWidget* log = monitor->List(OnlineMonitor::kLogTab);
            QVERIFY(log->rowCount() > 0);
            log->selectRow(log->rowCount() - 1);
            monitor->SendMessageToSelected();
        },
        [&](QWidget* modal) {
            if (modal->objectName() != "sendMessageDialog") return;
            auto* dialog = qobject_cast<QDialog*>(modal);
            preset = modal->findChild<QLineEdit*>("recipient")->text();
            auto* text = modal->findChild<QPlainTextEdit*>("message");
            text->setPlainText(QString(350, 'm'));
            cutTo = text->toPlainText().size();
            text->setPlainText("Lunch <b>now</b> & then");
            Save(modal, engine_->ArtefactDir(), "send-message-en.png");
            dialog->accept();
        });
    QCOMPARE(preset, QString("127.0.0.1"));
    QCOMPARE(cutTo, 300);
    // The message is handed over off the window's thread: the first request that finds it
    // gets it, as a page in place of the origin's answer.
    QByteArray page;
    for (int i = 0; i < 50 && !page.contains("Lunch"); ++i) {
        page = Curl("/first-after-message");
        if (!page.contains("Lunch")) QTest::qWait(100);
    }
    QVERIFY2(page.contains("<pre>"), page.constData());
    QVERIFY2(page.contains("Lunch &lt;b&gt;now&lt;/b&gt; &amp; then"), page.constData());
    QVERIFY(page.contains("Message from the administrator of the proxy server"));
    QVERIFY(!page.contains("<b>"));
    // Shown once: the next request goes to the origin as usual.
    QCOMPARE(Curl("/next"), QByteArray("origin says hi"));
}

void MonitorTest::messageToAMachineNameFindsItsAddress() {
    WithMonitor(
        [](OnlineMonitor* monitor) {
            monitor->Tabs()->setCurrentIndex(OnlineMonitor::kIpTab);
            monitor->SendMessageToSelected();  // nothing selected: the recipient is typed
        },
        [](QWidget* modal) {
            if (modal->objectName() != "sendMessageDialog") return;
            auto* recipient = modal->findChild<QLineEdit*>("recipient");
            if (!recipient->text().isEmpty()) return;
            recipient->setText("localhost");
            modal->findChild<QPlainTextEdit*>("message")->setPlainText("for the machine");
            qobject_cast<QDialog*>(modal)->accept();
        });
    QByteArray page;
    for (int i = 0; i < 50 && !page.contains("for the machine"); ++i) {
        page = Curl("/to-machine");
        if (!page.contains("for the machine")) QTest::qWait(100);
    }
    QVERIFY2(page.contains("for the machine"), page.constData());
    QVERIFY(page.contains("localhost"));
    QCOMPARE(Curl("/after-machine"), QByteArray("origin says hi"));
}

void MonitorTest::clearLogsDeletesOnlyTheLogFiles() {
    const QString dir = LogDir();
    for (const char* name :
         {"log20201231.txt", "log.txt", "logbook.txt", "data20201231.txt", "notes.txt", "log20201231.csv"})
        std::ofstream((dir + "/" + name).toStdString()) << "x\r\n";
    QDir().mkpath(dir + "/logdir.txt");  // a folder with a log-like name stays
    std::vector<QString> answers;
    bool defaultIsNo = false;
    int asked = 0;
    auto answer = [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return;
        ++asked;
        defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
        QCOMPARE(box->text(), QString("Are you sure to delete all the logs?"));
        box->button(asked == 1 ? QMessageBox::No : QMessageBox::Yes)->click();
    };
    WithMonitor(
        [&](OnlineMonitor* monitor) {
            QTableWidget* log = monitor->List(OnlineMonitor::kLogTab);
            monitor->Tabs()->setCurrentIndex(OnlineMonitor::kLogTab);
            const int rows = log->rowCount();
            QVERIFY(rows > 0);
            monitor->findChild<QPushButton*>("clearLogs")->click();
            QCOMPARE(log->rowCount(), rows);  // "No" changes nothing
            QVERIFY(QFile::exists(dir + "/log.txt"));
            monitor->findChild<QPushButton*>("clearLogs")->click();
            QCOMPARE(log->rowCount(), 0);
        },
        answer);
    QCOMPARE(asked, 2);
    QVERIFY(defaultIsNo);
    QStringList left = QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    left.sort();
    for (const QString& name : left)
        QVERIFY2(!name.startsWith("log") || !name.endsWith(".txt") || name == "logdir.txt", qPrintable(name));
    QVERIFY(left.contains("data20201231.txt"));
    QVERIFY(left.contains("notes.txt"));
    QVERIFY(left.contains("log20201231.csv"));
    QVERIFY(left.contains("logdir.txt"));
}

void MonitorTest::flowStatsHasTheEngineWriteTheTrafficFile() {
    const QString traffic = LogDir() + "/data" + QString::fromStdString(Today()) + ".txt";
    QFile::remove(traffic);
    QFile::remove(fakeBin_ + "/opened");
    WithMonitor([&](OnlineMonitor* monitor) {
        monitor->findChild<QPushButton*>("flowStats")->click();
        // The opener runs detached: its line is complete once it ends with its line end.
        QVERIFY(WaitFor(
            [&] {
                const std::string opened = ReadWhole((fakeBin_ + "/opened").toStdString());
                return !opened.empty() && opened.back() == '\n';
            },
            15000));
    });
    QCOMPARE(QString::fromStdString(ReadWhole((fakeBin_ + "/opened").toStdString())).trimmed(), traffic);
    const std::string content = ReadWhole(traffic.toStdString());
    QVERIFY2(content.rfind("username\treceived(byte)\tsent(byte)\r\n", 0) == 0, content.c_str());
    // alice's line carries the bytes of the earlier downloads.
    const std::size_t line = content.find("alice\t");
    QVERIFY(line != std::string::npos);
    QVERIFY(std::atoll(content.c_str() + line + 6) > 0);
}

void MonitorTest::closeKeepsWidthsEscapeDoesNotAndTheTabIsKept() {
    WithMonitor([](OnlineMonitor* monitor) {
        monitor->Tabs()->setCurrentIndex(OnlineMonitor::kIpTab);
        monitor->List(OnlineMonitor::kLogTab)->setColumnWidth(0, 77);
        QTest::keyClick(monitor, Qt::Key_Escape);
        QVERIFY(!monitor->isVisible());
    });
    QVERIFY(engine_->ReadIni().find("[ListWidth]") == std::string::npos);
    WithMonitor([](OnlineMonitor* monitor) {
        QCOMPARE(monitor->Tabs()->currentIndex(), int(OnlineMonitor::kIpTab));
        monitor->List(OnlineMonitor::kLogTab)->setColumnWidth(0, 77);
        monitor->List(OnlineMonitor::kIpTab)->setColumnWidth(2, 130);
        monitor->findChild<QPushButton*>("closeMonitor")->click();
    });
    const std::string ini = engine_->ReadIni();
    QVERIFY2(ini.find("UserInfo1=77,70,100,200") != std::string::npos, ini.c_str());
    QVERIFY2(ini.find("UserInfo2=70,100,100,100,0") != std::string::npos, ini.c_str());
    QVERIFY2(ini.find("UserInfo3=100,100,130") != std::string::npos, ini.c_str());
    WithMonitor([](OnlineMonitor* monitor) {
        QCOMPARE(monitor->List(OnlineMonitor::kLogTab)->columnWidth(0), 77);
        QCOMPARE(monitor->List(OnlineMonitor::kIpTab)->columnWidth(2), 130);
        monitor->Tabs()->setCurrentIndex(OnlineMonitor::kLogTab);
    });
}

void MonitorTest::chineseScreenshots() {
    CopyText(gSettings.Language, "ChineseGB");
    QVERIFY(gSettings.Save());
    gSettings.Load();
    QProcess download;
    download.start("curl", {"-s", "-o", "/dev/null", "--max-time", "90", "-x",
                            QString("http://127.0.0.1:%1").arg(httpPort_), Url("/slow")});
    QVERIFY(download.waitForStarted(5000));
    Curl("/zh");
    WithMonitor(
        [this](OnlineMonitor* monitor) {
            QCOMPARE(monitor->Tabs()->tabText(OnlineMonitor::kLogTab), QString::fromUtf8("日志"));
            QCOMPARE(monitor->windowTitle(), QString::fromUtf8("连接信息"));
            // The question's own buttons speak the language too; No keeps the logs.
            monitor->findChild<QPushButton*>("clearLogs")->click();
            QTableWidget* log = monitor->List(OnlineMonitor::kLogTab);
            QVERIFY(WaitFor([&] { return FindRow(log, 3, "/zh") >= 0 || log->rowCount() > 0; }));
            Save(monitor, engine_->ArtefactDir(), "monitor-log-zh.png");
            monitor->Tabs()->setCurrentIndex(OnlineMonitor::kAccountTab);
            QTableWidget* accounts = monitor->List(OnlineMonitor::kAccountTab);
            QCOMPARE(accounts->item(0, 0)->text(), QString("alice"));
            QVERIFY(WaitFor([&] { return accounts->item(0, 2)->text() == "1/-1"; }, 15000));
            Save(monitor, engine_->ArtefactDir(), "monitor-account-zh.png");
            monitor->Tabs()->setCurrentIndex(OnlineMonitor::kIpTab);
            QVERIFY(WaitFor([&] { return monitor->List(OnlineMonitor::kIpTab)->rowCount() == 1; }, 15000));
            Save(monitor, engine_->ArtefactDir(), "monitor-ip-zh.png");
            monitor->List(OnlineMonitor::kIpTab)->selectRow(0);
            monitor->SendMessageToSelected();
            // From the Account tab the kill finds the account's clients among the engine's.
            monitor->Tabs()->setCurrentIndex(OnlineMonitor::kAccountTab);
            accounts->selectRow(0);
            QSignalSpy killed(monitor, &OnlineMonitor::killed);
            monitor->KillSelected();
            QVERIFY(killed.wait(15000));
            QVERIFY(killed.first().first().toInt() >= 1);
            QVERIFY(WaitFor([&] { return accounts->item(0, 2)->text() == "0/-1"; }, 15000));
        },
        [this](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                QCOMPARE(box->button(QMessageBox::Yes)->text(), QString::fromUtf8("是(&Y)"));
                QCOMPARE(box->button(QMessageBox::No)->text(), QString::fromUtf8("否(&N)"));
                box->button(QMessageBox::No)->click();
                return;
            }
            if (modal->objectName() != "sendMessageDialog") return;
            QCOMPARE(modal->windowTitle(), QString::fromUtf8("发送消息"));
            modal->findChild<QPlainTextEdit*>("message")->setPlainText(QString::fromUtf8("请到会议室来。"));
            Save(modal, engine_->ArtefactDir(), "send-message-zh.png");
            qobject_cast<QDialog*>(modal)->reject();
        });
    QVERIFY(WaitFor([&] { return download.state() == QProcess::NotRunning; }, 15000));
    CopyText(gSettings.Language, "English");
    gSettings.Save();
}

QTEST_MAIN(MonitorTest)
#include "monitor_test.moc"
