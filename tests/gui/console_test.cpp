// The desktop console against a real engine in service mode over the real channel: the tick,
// the Options dialog and the Advanced sheet round trips, the idle disconnect and the power-off
// with recording scripts, the engine going away and coming back, screenshots in two languages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QInputDialog>
#include <algorithm>
#include <fstream>
#include <memory>
#include <utility>

#include "config/fixed_text.h"
#include "config/profile_file.h"
#include "config/settings.h"
#include "console/advanced_pages.h"
#include "console/advanced_sheet.h"
#include "console/chart_options_dialog.h"
#include "console/message_box_delay.h"
#include "console/desktop_console.h"
#include "console/line_chart.h"
#include "console/main_window.h"
#include "console/options_dialog.h"
#include "console/qt_texts.h"
#include "engine_fixture.h"
#include "host/console_session.h"
#include "host/console_ui.h"
#include "platform/local_addresses.h"
#include "platform/program_dir.h"
#include "web/web_cache.h"

namespace {

// The console side's events: the engine's messages are recorded, a lost engine reaches the
// window as in the desktop console.
class TestUi : public ConsoleUi {
public:
    // Answers as if logged in, so no prompt interrupts the cases; loginAndChineseScreenshots tests
    // the password with the UI from MakeDesktopConsoleUi instead.
    bool RequireLogin() override { return true; }
    int Run() override { return 0; }
    void RequestClose() override {}
    void ShowNotice(const std::string& text) override { notices.push_back(text); }
    // Stores caption and text as one string, "caption|text". The lock is shared with MessageCount,
    // and a reader of messages has to take it too, since a message may be added while the test is
    // waiting.
    int OnShowMessage(const std::string& caption, const std::string& text) override {
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(caption + "|" + text);
        return 0;
    }
    // The call is queued to the application's thread, so the window is touched there and not on
    // the caller's thread. The window pointer is tested when the queued call runs, not when it is
    // posted, because the window may have been destroyed in between.
    void OnEngineGone() override {
        QMetaObject::invokeMethod(qApp, [this] {
            if (window) window->EngineGone();
        }, Qt::QueuedConnection);
    }
    std::size_t MessageCount() {
        std::lock_guard<std::mutex> guard(lock);
        return messages.size();
    }
    std::mutex lock;
    std::vector<std::string> messages, notices;
    // A QPointer turns null by itself when the window is destroyed, as cleanupTestCase does while
    // this object still exists. It stays null until initTestCase sets it, and until then a lost
    // engine is ignored.
    QPointer<MainWindow> window;
};

// Writes an executable shell script, replacing an earlier one at the same path, and returns the
// path so that it can be put straight into a command line. The temporary stream is closed at the
// end of its statement, so the text is complete before the mode is changed and the script is run.
std::string Script(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace

// Qt Test runs the slots in the order they are declared, and they share one engine, one session,
// one window and the global gSettings. A case that changes settings puts them back, mostly with
// gSettings.Load(), and a moved listener is recorded in httpPort_. A new or reordered case has to
// leave the same state behind, or later comparisons of the ini file and the labels break.
class ConsoleTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void tickShowsTheEngineCounts();
    void chartValuesAtTheEdges();
    void chartOptionsStoreBothMaxima();
    void engineNoticeCountsDown();
    void optionsRoundTripMovesTheListener();
    void portFieldsRefuseWhatIsNotANumber();
    void advancedCancelLeavesTheFileUnchanged();
    void advancedOkStoresEveryPage();
    void cachePageShowsTheWebCachesUse();
    void autoDetectFillsTheAddressList();
    void clockShiftDoubleClickShowsTheLunarDate();
    void idleDisconnectThenPowerOff();
    void scheduledPowerOffFailureIsShown();
    void portHeldByAnotherProcessIsReported();
    void unwritableSettingsAreReported();
    void countsDoubleClicksStoreTheirSwitches();
    void engineGoneAndBack();
    void loginAndChineseScreenshots();

private:
    // Makes a shown window on the shared session that runs on tick_ and now_. session_ must be
    // open before the call and must outlive the window, which gets a plain pointer to it.
    std::unique_ptr<MainWindow> MakeWindow();
    // Opens the Options dialog and runs edit on it. edit has to close the dialog by accept() or
    // reject(), or OpenOptions does not come back.
    void RunOptions(std::function<void(OptionsDialog*)> edit);

    // The port the engine's HTTP listener is on now. optionsRoundTripMovesTheListener replaces it,
    // and the later cases probe the new one.
    int httpPort_ = 0;
    std::unique_ptr<EngineFixture> engine_;
    std::unique_ptr<TestUi> ui_;
    std::unique_ptr<ConsoleSession> session_;
    std::unique_ptr<MainWindow> window_;
    // The window's tick count in milliseconds. It moves only when a case adds to it, so ten idle
    // minutes pass by adding 600000.
    uint32_t tick_ = 1000;
    // The window's wall clock, which stands still between assignments. The clock label, the
    // scheduled power-off and the lunar date texts are all checked against it.
    QDateTime now_ = QDateTime(QDate(2026, 12, 21), QTime(10, 0, 0));
};

// The order matters: the engine must be listening before the session opens its channel to it, and
// the session must be open before a window is made on it. A failed QVERIFY returns at once, so the
// later members may still be null when cleanupTestCase runs.
void ConsoleTest::initTestCase() {
    httpPort_ = FreePort();
    engine_ = std::make_unique<EngineFixture>(HttpOnlyEngineIni(httpPort_));
    QVERIFY(engine_->Start());
    QVERIFY(WaitFor([this] { return Listens(httpPort_); }));
    gSettings.Load();
    ui_ = std::make_unique<TestUi>();
    session_ = std::make_unique<ConsoleSession>(*ui_, std::getenv("QORVANE_RUNTIME_DIR"));
    QVERIFY(session_->Open());
    // The session must see the engine as one running elsewhere, not as its own.
    // idleDisconnectThenPowerOff builds on this when it expects the engine to survive the end of
    // the desktop session.
    QVERIFY(!session_->EngineHere());
    window_ = MakeWindow();
    ui_->window = window_.get();
}

// Takes things down in the reverse order of initTestCase: the window holds a pointer to the
// session, and the session talks to the engine. The null check covers a start that failed before
// the session was made.
void ConsoleTest::cleanupTestCase() {
    window_.reset();
    if (session_) session_->Close();
    session_.reset();
    engine_.reset();
}

std::unique_ptr<MainWindow> ConsoleTest::MakeWindow() {
    MainWindowHost host{[] { return true; }, [] {}, [] {}};
    auto window = std::make_unique<MainWindow>(session_.get(), host);
    // Both functions capture this and read the members at each call, so a case that assigns tick_
    // or now_ moves the time of a window that already exists.
    window->SetClock([this] { return tick_; }, [this] { return now_; });
    window->show();
    return window;
}

void ConsoleTest::RunOptions(std::function<void(OptionsDialog*)> edit) {
    // The edit is posted with a zero timer so that it runs in the dialog's own event loop, after
    // the handler has returned. Message boxes that come up on the way are accepted at once, so a
    // case that wants to read their text needs its own ModalHandler.
    ModalHandler handler([edit](QWidget* modal) {
        if (auto* dialog = qobject_cast<OptionsDialog*>(modal))
            QTimer::singleShot(0, dialog, [dialog, edit] { edit(dialog); });
        else if (auto* box = qobject_cast<QMessageBox*>(modal))
            box->accept();
    });
    window_->OpenOptions();
}

void ConsoleTest::tickShowsTheEngineCounts() {
    QSignalSpy ticks(window_.get(), &MainWindow::tickApplied);
    QVERIFY(ticks.wait(5000));
    QCOMPARE(window_->CountsLabel()->text(), QString("0/0"));
    QCOMPARE(window_->ClockLabel()->text(), QString(" 10:00:00"));
    // A client held open on the HTTP port is one session of one user.
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(httpPort_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting is enough to be counted: no request is sent, and the count goes back to 0/0 when
    // the socket is closed.
    QVERIFY(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    QVERIFY(WaitFor([this] { return window_->CountsLabel()->text() == "1/1"; }));
    // One session at the default maximum of 100 is drawn at 1.
    QCOMPARE(window_->Chart()->Series().Series()[0].current, 1u);
    ::close(client);
    QVERIFY(WaitFor([this] { return window_->CountsLabel()->text() == "0/0"; }));
    QCOMPARE(window_->ToolbarAction(0)->text(), QString("Start"));
    QCOMPARE(window_->ToolbarAction(7)->toolTip(), QString("Qorvane help"));
    QVERIFY(!window_->ToolbarAction(0)->isEnabled());
    Save(window_.get(), engine_->ArtefactDir(), "main-window-en.png");
}

// Feeds samples by hand and reads the drawn values, which run from 0 to 100. The case does not run
// the event loop itself between a sample and its check, so a live tick from the engine has no
// chance to replace the value there.
void ConsoleTest::chartValuesAtTheEdges() {
    // A reference, not a copy, so each check below sees the value left by the sample just applied.
    const auto& series = window_->Chart()->Series().Series();
    gSettings.MaximumConnectionsChart = 100;
    window_->ApplySample({250, 3, 0, false});
    // 250 sessions against a maximum of 100 would be 250 per cent and are cut to 100.
    QCOMPARE(series[0].current, 100u);
    gSettings.MaximumConnectionsChart = 1000;
    window_->ApplySample({1, 1, 0, false});
    // 1 of 1000 is a tenth of a per cent and would round down to nothing; it is raised to 1 so
    // that a single session stays visible. No sessions at all still give 0, as the next sample
    // shows.
    QCOMPARE(series[0].current, 1u);
    window_->ApplySample({0, 0, 0, false});
    QCOMPARE(series[0].current, 0u);
    gSettings.MaximumBandwidthChart = 1024;
    window_->ApplySample({0, 0, 512, false});
    // Half the maximum is expected as 51, one more than the plain 50 per cent. The connections
    // follow another rule: 1 of 100 is drawn as exactly 1.
    QCOMPARE(series[1].current, 51u);
    gSettings.MaximumBandwidthChart = 0;
    // With a maximum of 0 there is nothing to divide by, so the sample leaves the bandwidth value
    // of the previous one in place.
    window_->ApplySample({0, 0, 999999, false});
    QCOMPARE(series[1].current, 51u);  // never set while the maximum is 0
    gSettings.Load();
}

void ConsoleTest::chartOptionsStoreBothMaxima() {
    // The second pair overwrites the first, so the checks after the loop see its results: "abc"
    // becomes 0, and "-2" becomes -2 * 1024 = -2048. Negative input is thus stored as it is typed.
    const std::pair<const char*, const char*> cases[] = {{"250", "64"}, {"abc", "-2"}};
    for (const auto& [connections, kilobytes] : cases) {
        ModalHandler handler([c = QString(connections), k = QString(kilobytes)](QWidget* modal) {
            if (auto* dialog = qobject_cast<ChartOptionsDialog*>(modal)) {
                dialog->Connections()->setText(c);
                dialog->Bandwidth()->setText(k);
                dialog->accept();
            }
        });
        // Emitting the signal stands in for the mouse click. The handler fills in and accepts the
        // dialog this opens, and it lives for one pass, so each pass uses its own pair of texts.
        emit window_->Chart()->rightClicked();
    }
    // Letters read as 0; the kilobytes are stored as bytes.
    QCOMPARE(gSettings.MaximumConnectionsChart, 0);
    QCOMPARE(gSettings.MaximumBandwidthChart, -2048L);
    QVERIFY(engine_->ReadIni().find("MaximumConnectionsChart=0") != std::string::npos);
    // The dialog wrote its values to the file as well, so a mere Load would bring back 0 and
    // -2048. The maxima are set again, 262144 being 256 * 1024 bytes, and saved.
    gSettings.MaximumConnectionsChart = 100;
    gSettings.MaximumBandwidthChart = 262144;
    QVERIFY(gSettings.Save());
}

// The remaining seconds stand in the window title, starting at 10. The box is opened with show()
// and not exec(), so the test goes on while it counts.
void ConsoleTest::engineNoticeCountsDown() {
    MessageBoxDelay box("HTTP proxy startup failed!", "the port is taken");
    box.show();
    QCOMPARE(box.windowTitle(), QString("HTTP proxy startup failed! (10)"));
    QVERIFY(WaitFor([&] { return box.windowTitle().endsWith("(9)"); }, 3000));
    QCOMPARE(box.text(), QString("the port is taken"));
}

void ConsoleTest::optionsRoundTripMovesTheListener() {
    const int newPort = FreePort();
    RunOptions([newPort](OptionsDialog* dialog) {
        auto* secure = dialog->findChild<QLineEdit*>("securePort");
        // Real key strokes make a QLineEdit emit textEdited, which setText does not. Selecting
        // everything first makes the typed number replace the old one instead of being added to
        // it.
        secure->selectAll();
        QTest::keyClicks(secure, QString::number(newPort));
        for (const char* name : {"httpPort", "ftpWebPort", "gopherPort"})
            QCOMPARE(dialog->findChild<QLineEdit*>(name)->text(), QString::number(newPort));
        dialog->findChild<QCheckBox*>("webCached")->setChecked(true);
        dialog->accept();
    });
    // The line feed before the key and the carriage return after the number pin down a whole line.
    // Without them a longer key ending in HTTP, or a longer number such as 80801 for 8080, would
    // also match.
    QVERIFY(engine_->ReadIni().find("\nHTTP=" + std::to_string(newPort) + "\r") != std::string::npos);
    QVERIFY(engine_->ReadIni().find("WebCached=1") != std::string::npos);
    // The move is complete when the new port answers and the old one no longer does. Both are
    // waited for, as the engine takes up the saved settings on its own time.
    QVERIFY(WaitFor([newPort] { return Listens(newPort); }));
    QVERIFY(WaitFor([this] { return !Listens(httpPort_); }));
    httpPort_ = newPort;
}

void ConsoleTest::portFieldsRefuseWhatIsNotANumber() {
    const std::string before = engine_->ReadIni();
    // A trailing letter, a sign, a number too long for an int, and one above the highest port,
    // 65535.
    for (const char* bad : {"80a", "-1", "123456789012", "70000"}) {
        OptionsDialog dialog;
        dialog.show();
        dialog.findChild<QLineEdit*>("telnetPort")->setText(bad);
        QString shown;
        ModalHandler handler([&shown](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                shown = box->text();
                box->accept();
            }
        });
        dialog.accept();
        QVERIFY2(dialog.isVisible(), bad);  // refused: the dialog stays open
        QVERIFY(shown.contains("Telnet"));
        // Rejected is also the result of a dialog that has not been closed yet, so this shows that
        // accept() did not get through to the end.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    QCOMPARE(engine_->ReadIni(), before);
    gSettings.Load();
}

void ConsoleTest::advancedCancelLeavesTheFileUnchanged() {
    // The file as the Options dialog's OK writes it without changes (LocalIP keeps only this
    // host's marked addresses), so that the comparison holds whichever cases ran before.
    RunOptions([](OptionsDialog* dialog) { dialog->accept(); });
    const std::string before = engine_->ReadIni();
    const QString artefacts = engine_->ArtefactDir();
    // Shared, so that the flag outlives a single call of the handler and stays one flag even if
    // the handler's function object is copied.
    auto opened = std::make_shared<bool>(false);
    // The steps follow one another by zero timers: the Options dialog opens the sheet, the sheet
    // is edited and rejected, and then the Options dialog is accepted. Each step is posted so that
    // it runs in the event loop of the dialog it works on.
    ModalHandler handler([artefacts, opened](QWidget* modal) {
        if (auto* dialog = qobject_cast<OptionsDialog*>(modal)) {
            // Once: the dialog is the modal one again after the sheet closes.
            if (std::exchange(*opened, true)) return;
            QTimer::singleShot(0, dialog, [dialog] { dialog->OpenAdvanced(); });
        } else if (auto* sheet = qobject_cast<AdvancedSheet*>(modal)) {
            QTimer::singleShot(0, sheet, [sheet, artefacts] {
                // Changes the writable line edits, check boxes and spin boxes of each page, so
                // that Cancel has something to discard on all of them. setValue keeps to the spin
                // box's range, so one already at its maximum stays there.
                for (int i = 0; i < sheet->Tabs()->count(); ++i) {
                    sheet->Tabs()->setCurrentIndex(i);
                    QWidget* page = sheet->Tabs()->widget(i);
                    sheet->grab().save(artefacts + QString("/advanced-%1-en.png").arg(i + 1));
                    for (QLineEdit* f : page->findChildren<QLineEdit*>())
                        if (!f->isReadOnly()) f->setText("77");
                    for (QCheckBox* b : page->findChildren<QCheckBox*>()) b->setChecked(!b->isChecked());
                    for (QSpinBox* b : page->findChildren<QSpinBox*>()) b->setValue(b->value() + 7);
                }
                sheet->reject();
                // Posted after reject() so that the sheet has closed and the Options dialog is the
                // active modal one again. Its OK then writes the settings, which would carry the
                // sheet's edits into the file if Cancel had let them through.
                QTimer::singleShot(0, [] {
                    if (auto* d = qobject_cast<OptionsDialog*>(QApplication::activeModalWidget())) d->accept();
                });
            });
        }
    });
    window_->OpenOptions();
    QCOMPARE(engine_->ReadIni(), before);
}

void ConsoleTest::advancedOkStoresEveryPage() {
    auto opened = std::make_shared<bool>(false);
    ModalHandler handler([opened](QWidget* modal) {
        if (auto* dialog = qobject_cast<OptionsDialog*>(modal)) {
            if (std::exchange(*opened, true)) return;
            QTimer::singleShot(0, dialog, [dialog] { dialog->OpenAdvanced(); });
        } else if (auto* sheet = qobject_cast<AdvancedSheet*>(modal)) {
            QTimer::singleShot(0, sheet, [sheet] {
                sheet->findChild<QLineEdit*>("idleTimeout")->setText("25");
                sheet->findChild<QSpinBox*>("cacheTimeout")->setValue(42);
                sheet->findChild<QSpinBox*>("cacheMaxSize")->setValue(64);
                // Cascading: WWW shown, then SOCKS chosen from the list: the WWW fields are kept.
                auto* cascade = sheet->findChild<CascadePage*>();
                // Route 1 is WWW and route 2 is SOCKS, and both are shown in the same fields.
                // StoreShown keeps what was typed for WWW before the fields are filled for SOCKS,
                // whose address is still empty.
                cascade->ShowRoute(1);
                sheet->findChild<QCheckBox*>("enableCascading")->click();
                sheet->findChild<QLineEdit*>("proxyAddress")->setText("upstream.test");
                cascade->StoreShown();
                cascade->ShowRoute(2);
                QVERIFY(sheet->findChild<QLineEdit*>("proxyAddress")->text().isEmpty());
                sheet->findChild<QLineEdit*>("maxLine")->setText("5000");
                // The sheet reads the leading digits and drops the rest, so "2525x" is stored as
                // 2525, and "abc" in adminPort below as 0. The port fields of the Options dialog
                // refuse such text instead.
                sheet->findChild<QLineEdit*>("smtpPort")->setText("2525x");
                sheet->findChild<QLineEdit*>("socketIdleMinutes")->setText("2.5");
                sheet->findChild<QCheckBox*>("httpXForward")->setChecked(true);
                sheet->findChild<QLineEdit*>("adminPort")->setText("abc");
                sheet->accept();
                QTimer::singleShot(0, [] {
                    if (auto* d = qobject_cast<OptionsDialog*>(QApplication::activeModalWidget())) d->accept();
                });
            });
        }
    });
    // Returns after the sheet and then the Options dialog have been accepted, so the file read
    // next holds the values of both.
    window_->OpenOptions();
    const std::string ini = engine_->ReadIni();
    for (const char* expected : {"IdleTimeout=25", "CacheTimeout=42", "CacheMaxSize=64", "WWWProxyAddr=upstream.test", "CascadingWWW=1",
                                 "MaxLine=5000", "PortSMTP=2525", "SocketIdleTimeout=2.5", "HTTPXFORWARD=1",
                                 "Admin=0"})
        QVERIFY2(ini.find(expected) != std::string::npos, expected);
}

namespace {

// Stores a body made of 64 KiB blocks, so the size is rounded up to a whole block: 1 MiB is 16 of
// them. False when the cache gives no writer, or when an append or the commit fails.
bool StoreBody(WebCache& cache, const std::string& url, std::size_t bytes) {
    auto writer = cache.BeginStore(url, "HTTP/1.1 200 OK\r\n\r\n");
    const std::string block(64 * 1024, 'b');
    for (std::size_t done = 0; writer && done < bytes; done += block.size())
        if (!writer->Append(block.data(), block.size())) return false;
    return writer && writer->Commit(1000);
}

}  // namespace

void ConsoleTest::cachePageShowsTheWebCachesUse() {
    // A cache in the program directory with 3 MiB of bodies, held open as the engine holds it.
    WebCache cache(WebCacheDirectory(), int64_t{64} << 20);
    QVERIFY(StoreBody(cache, "http://origin.test/a", 2u << 20));
    QVERIFY(StoreBody(cache, "http://origin.test/b", 1u << 20));
    AdvancedSheet sheet;
    sheet.show();
    sheet.Tabs()->setCurrentIndex(1);
    auto* used = sheet.findChild<QLineEdit*>("cacheUsed");
    QCOMPARE(sheet.findChild<QLineEdit*>("cachePath")->text(), QString::fromStdString(WebCacheDirectory()));
    QCOMPARE(used->text(), QString("3.0"));
    QCOMPARE(sheet.findChild<QSpinBox*>("cacheMaxSize")->value(), gSettings.CacheMaxSize);
    // The page follows the cache while it is shown.
    QVERIFY(StoreBody(cache, "http://origin.test/c", 1u << 20));
    // Nothing here asks the page to refresh, so it has to pick up the third body by itself: 2 + 1
    // + 1 MiB are shown as 4.0.
    QVERIFY(WaitFor([used] { return used->text() == "4.0"; }, 5000));
    sheet.reject();
}

void ConsoleTest::autoDetectFillsTheAddressList() {
    // The settings have detection off and only 127.0.0.1 as a LAN address, which the list
    // (this host's interface addresses) does not hold: nothing is marked.
    OptionsDialog dialog;
    dialog.show();
    auto* autoDetect = dialog.findChild<QCheckBox*>("autoDetect");
    auto* list = dialog.findChild<QListWidget*>("localAddresses");
    auto* lan = dialog.findChild<QCheckBox*>("lanBox");
    QVERIFY(!autoDetect->isChecked());
    // The host's addresses differ from machine to machine and there may be none, so the
    // expectations are built from this list and not from fixed values.
    const std::vector<uint32_t> machine = MachineAddresses();
    QCOMPARE(list->count(), static_cast<int>(machine.size()));
    for (const LocalAddress& a : dialog.Values().addresses) QVERIFY(!a.lan);

    // The spy is in place before the click, so a detection that finishes quickly is not missed.
    QSignalSpy detected(&dialog, &OptionsDialog::addressesDetected);
    autoDetect->click();
    QVERIFY(detected.wait(15000));
    // The console detected this host's addresses: they are its LAN table now and marked in the list.
    uint32_t internal[kMaxInternalAddresses + 1] = {};
    // The copy goes into a zeroed array that is then searched as a whole, so the order and the
    // position of the addresses do not matter.
    gSettings.CopyInternalAddresses(internal);
    for (uint32_t address : machine)
        QVERIFY2(std::find(std::begin(internal), std::end(internal), address) != std::end(internal),
                 AddressText(address).c_str());
    for (const LocalAddress& a : dialog.Values().addresses) QVERIFY2(a.lan, a.address.c_str());
    // While detection is on, the marks belong to it and cannot be edited. Switching it off below
    // enables the list again and clears them.
    QVERIFY(!list->isEnabled());
    QVERIFY(!lan->isEnabled());
    // The first row is selected, or none (-1) when the host has no addresses; the box shows the
    // mark of the selected row.
    QCOMPARE(list->currentRow(), machine.empty() ? -1 : 0);
    QCOMPARE(lan->isChecked(), !machine.empty());
    Save(&dialog, engine_->ArtefactDir(), "options-en.png");

    // Off again: the list is the user's, nothing marked, the first item selected.
    autoDetect->click();
    for (const LocalAddress& a : dialog.Values().addresses) QVERIFY(!a.lan);
    QVERIFY(list->isEnabled());
    QCOMPARE(list->currentRow(), machine.empty() ? -1 : 0);
    QVERIFY(!lan->isChecked());
    dialog.reject();
    gSettings.Load();  // the LAN table from the file again
}

void ConsoleTest::clockShiftDoubleClickShowsTheLunarDate() {
    QString shown;
    ModalHandler handler([&shown](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown = box->text();
            box->accept();
        }
    });
    QTest::mouseDClick(window_->ClockLabel(), Qt::LeftButton, Qt::ShiftModifier);
    QVERIFY(WaitFor([&shown] { return !shown.isEmpty(); }, 5000));
    // The first line is the date of now_, the second the same day in the lunar calendar: the 13th
    // day of the 11th month.
    QCOMPARE(shown, QString("2026-12-21\n2026-11-13"));
}

void ConsoleTest::idleDisconnectThenPowerOff() {
    const std::string home = engine_->Home();
    const std::string record = home + "/record.txt";
    // One script plays all three commands and tells them apart by its first argument. Each run
    // adds its arguments to the record as a line, so the file also shows the order of the calls.
    // For "status" it names an active line, "My ISP".
    const std::string script = Script(home + "/dial.sh", "echo \"$@\" >> " + record +
                                                             "\n[ \"$1\" = status ] && echo 'My ISP:ppp'\nexit 0\n");
    // The commands go straight into the ini file and stay there after this case, whereas the
    // fields of gSettings set below are undone by the Load at its end.
    WriteProfileString(engine_->IniPath(), "Dial", "StatusCommand", script + " status");
    WriteProfileString(engine_->IniPath(), "Dial", "DisconnectCommand", script + " down {entry}");
    WriteProfileString(engine_->IniPath(), "ShutDown", "PowerOffCommand", script + " poweroff");
    gSettings.AutoDisconnect = 1;
    gSettings.IdleTimeout = 10;
    gSettings.ShutDownWhenIdle = 1;
    CopyText(gSettings.EntrySelected, "My ISP");
    // The tray menu marks "&Dial-up" while the status command names an active line.
    emit window_->TrayMenu()->aboutToShow();
    // The mark is waited for because it depends on the answer of the status command, an external
    // process.
    QVERIFY(WaitFor([this] { return window_->TrayMenu()->actions().at(0)->isChecked(); }));
    QVERIFY(!window_->TrayMenu()->actions().at(1)->isChecked());
    QCOMPARE(window_->TrayMenu()->actions().at(0)->text(), QString("&Dial-up"));
    window_->ApplySample({1, 1, 0, true});  // the last second with a session
    // IdleTimeout is 10 minutes, which is 600000 ms. At exactly that age nothing may happen yet;
    // the further 1000 ms below make it 601000, and the line is hung up.
    tick_ += 600000;
    window_->ApplySample({0, 0, 0, true});
    // Gives a script started too early the time to write its record, so that the check for "down"
    // means something.
    QTest::qWait(300);
    QVERIFY(ReadWhole(record).find("down") == std::string::npos);
    tick_ += 1000;
    QSignalSpy finished(window_.get(), &MainWindow::powerOffFinished);
    window_->ApplySample({0, 0, 0, true});
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().toBool(), true);
    const std::string calls = ReadWhole(record);
    // {entry} in the command was replaced by EntrySelected. The search for "poweroff" starts at
    // this position, so it proves the hang-up came first.
    const auto down = calls.find("down My ISP");
    QVERIFY(down != std::string::npos);
    QVERIFY(calls.find("poweroff", down) != std::string::npos);

    // The end of the desktop session hangs up with DisconnectWhenShutdown; the service's
    // engine is left running.
    std::ofstream(record, std::ios::trunc).close();
    gSettings.DisconnectWhenShutdown = 1;
    window_->EndOfDesktopSession();
    QVERIFY(WaitFor([&] { return ReadWhole(record).find("down My ISP") != std::string::npos; }));
    QVERIFY(Listens(httpPort_));
    gSettings.Load();
}

void ConsoleTest::scheduledPowerOffFailureIsShown() {
    // /bin/false exits with a failure status, so the power-off is tried and fails without touching
    // the machine.
    WriteProfileString(engine_->IniPath(), "ShutDown", "PowerOffCommand", "/bin/false");
    gSettings.ShutDownEnable = 1;
    CopyText(gSettings.ShutDownTime, "23:05");
    // One second before the set time: the sample must not start anything.
    now_ = QDateTime(QDate(2026, 12, 21), QTime(23, 4, 59));
    QSignalSpy finished(window_.get(), &MainWindow::powerOffFinished);
    window_->ApplySample({});
    QTest::qWait(200);
    QCOMPARE(finished.count(), 0);
    QString shown;
    ModalHandler handler([&shown](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown = box->text();
            box->accept();
        }
    });
    // The time is 23:05:01, not the full minute, so the schedule has to match on the minute even
    // when second 0 was missed.
    now_ = QDateTime(QDate(2026, 12, 21), QTime(23, 5, 1));
    window_->ApplySample({});
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(!window_->LastPowerOffError().isEmpty());
    QVERIFY(shown.contains(window_->LastPowerOffError()));
    // The failure is shown once in the minute, not every second.
    now_ = now_.addSecs(1);
    // 23:05:02 is still in the same minute, so the count of finished attempts must stay at 1.
    window_->ApplySample({});
    QTest::qWait(300);
    QCOMPARE(finished.count(), 1);
    // Back to the time the other cases expect, and out of the scheduled minute.
    now_ = QDateTime(QDate(2026, 12, 21), QTime(10, 0, 0));
    gSettings.Load();
}

void ConsoleTest::portHeldByAnotherProcessIsReported() {
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one, and getsockname reads it back. The
    // socket stays open until the engine has tried to listen there.
    QVERIFY(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    QVERIFY(::listen(holder, 1) == 0);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    const int held = ntohs(a.sin_port);
    RunOptions([held](OptionsDialog* dialog) {
        auto* field = dialog->findChild<QLineEdit*>("socksPort");
        field->setText(QString::number(held));
        dialog->findChild<QCheckBox*>("startSocks")->setChecked(true);
        dialog->accept();
    });
    QVERIFY(WaitFor([this] { return ui_->MessageCount() > 0; }, 15000));
    {
        std::lock_guard<std::mutex> guard(ui_->lock);
        // Looks at the first message, so it depends on no earlier case having made the engine send
        // one.
        QVERIFY2(ui_->messages.front().find(std::to_string(held)) != std::string::npos, ui_->messages.front().c_str());
    }
    ::close(holder);
    // Switches SOCKS off again, so that the engine does not try it when engineGoneAndBack starts
    // it anew. The port number stays in the settings.
    RunOptions([](OptionsDialog* dialog) {
        dialog->findChild<QCheckBox*>("startSocks")->setChecked(false);
        dialog->accept();
    });
}

void ConsoleTest::unwritableSettingsAreReported() {
    // A program directory whose Qorvane.ini cannot be replaced: the window says so and the
    // values stay in memory.
    QTemporaryDir other;
    // A directory takes the name of the ini file, so no file can be written in its place. Unlike a
    // removed write permission, this also holds when the tests run as root.
    QDir(other.path()).mkpath("Qorvane.ini");
    const std::string home = engine_->Home();
    SetProgramDirectory(other.path().toStdString());
    QString shown;
    {
        ModalHandler handler([&shown](QWidget* modal) {
            if (auto* dialog = qobject_cast<OptionsDialog*>(modal)) {
                QTimer::singleShot(0, dialog, [dialog] {
                    dialog->findChild<QLineEdit*>("newsPort")->setText("1190");
                    dialog->accept();
                });
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                shown = box->text();
                box->accept();
            }
        });
        window_->OpenOptions();
    }
    // Restored before the checks: a failed one returns at once, and the later cases would be left
    // working in the temporary directory.
    SetProgramDirectory(home);
    QVERIFY2(shown.contains("Qorvane.ini"), qPrintable(shown));
    // The save failed, but the new port must still be in memory; the Load below then drops it.
    QCOMPARE(gSettings.NewsPort, 1190);
    gSettings.Load();
}

void ConsoleTest::countsDoubleClicksStoreTheirSwitches() {
    // Ctrl: Yes starts a new debug capture (the old one deleted), No stops it; both saved.
    const std::string capture = std::string(gSettings.LogPath) + "/log.dat";
    QDir().mkpath(gSettings.LogPath);
    std::ofstream(capture) << "old capture";
    // The order matters: Yes must delete the old capture and switch tracing on, then No must
    // switch it off.
    for (const bool yes : {true, false}) {
        ModalHandler handler([yes](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        QTest::mouseDClick(window_->CountsLabel(), Qt::LeftButton, Qt::ControlModifier);
        QCOMPARE(gSettings.BugTrace, yes ? 1 : 0);
        QVERIFY(engine_->ReadIni().find(yes ? "BugTrace=1" : "BugTrace=0") != std::string::npos);
        QVERIFY(!QFile::exists(QString::fromStdString(capture)));
    }
    // Shift with a Qorvane.ini that cannot be written: the failure is shown and the answer is
    // kept in memory rather than lost to a reload of the old file.
    QTemporaryDir other;
    QDir(other.path()).mkpath("Qorvane.ini");
    const std::string home = engine_->Home();
    SetProgramDirectory(other.path().toStdString());
    QStringList shown;
    {
        ModalHandler handler([&shown](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                shown << box->text();
                // Two boxes are expected in turn: the question, which has a Yes button, and the
                // failure notice, which has none and is just accepted. shown holds their texts in
                // that order.
                if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                    yes->click();
                else
                    box->accept();
            }
        });
        QTest::mouseDClick(window_->CountsLabel(), Qt::LeftButton, Qt::ShiftModifier);
    }
    SetProgramDirectory(home);
    QCOMPARE(shown.size(), 2);
    QVERIFY2(shown[1].contains("Qorvane.ini"), qPrintable(shown[1]));
    // Yes was answered, so the switch is 1 in memory although it could not be saved.
    QCOMPARE(gSettings.AddMessage, 1);
    gSettings.Load();
}

void ConsoleTest::engineGoneAndBack() {
    engine_->Stop();
    // The loss reaches the window through TestUi::OnEngineGone, whose call is queued, so the event
    // loop has to run before the state changes.
    QVERIFY(WaitFor([this] { return !window_->EngineConnected(); }));
    window_->ApplySample({});
    QCOMPARE(window_->CountsLabel()->text(), QString("0/0"));
    QCOMPARE(window_->Chart()->Series().Series()[0].current, 0u);
    QVERIFY(engine_->Start());
    // The case starts the engine but does not reopen the session, so the console has to find its
    // way back by itself.
    QVERIFY(WaitFor([this] { return window_->EngineConnected(); }, 15000));
    QSignalSpy ticks(window_.get(), &MainWindow::tickApplied);
    QVERIFY(ticks.wait(5000));
    // The restarted engine listens on the port that optionsRoundTripMovesTheListener saved, so the
    // ini file was read again.
    QVERIFY(WaitFor([this] { return Listens(httpPort_); }));
}

void ConsoleTest::loginAndChineseScreenshots() {
    // The start-up password: a wrong one is refused with the notice, the right one accepted.
    std::unique_ptr<ConsoleUi> desktop = MakeDesktopConsoleUi();
    gSettings.PasswordProtect = 1;
    CopyText(gSettings.Password, "pw 1");
    // The wrong password brings up the input dialog and then a notice, and both are accepted;
    // RequireLogin gives false after that single try.
    for (const auto& [typed, expected] : {std::pair<const char*, bool>{"wrong", false}, {"pw 1", true}}) {
        ModalHandler handler([typed = QString(typed)](QWidget* modal) {
            if (auto* input = qobject_cast<QInputDialog*>(modal)) {
                input->setTextValue(typed);
                input->accept();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                box->accept();
            }
        });
        QCOMPARE(desktop->RequireLogin(), expected);
    }
    // No ModalHandler is alive at this point, so another prompt would stay open and hold up the
    // test.
    QVERIFY(desktop->RequireLogin());  // logged in: not asked again
    gSettings.PasswordProtect = 0;

    CopyText(gSettings.Language, "ChineseGB");
    // The language takes effect by way of the file: it is saved and loaded again before the window
    // is made, so that the window is built with the Chinese texts.
    QVERIFY(gSettings.Save());
    gSettings.Load();
    auto window = MakeWindow();
    QCOMPARE(window->ToolbarAction(0)->text(), QString::fromUtf8("启动"));
    {
        QString shown;
        ModalHandler handler([&shown](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                shown = box->text();
                box->accept();
            }
        });
        QTest::mouseDClick(window->ClockLabel(), Qt::LeftButton, Qt::ShiftModifier);
        QVERIFY(WaitFor([&shown] { return !shown.isEmpty(); }, 5000));
        // In Chinese the two dates get labels, and a third line gives the lunar year by its cyclic
        // name and animal, followed by the month and the day.
        QCOMPARE(shown, QString::fromUtf8("公历: 2026-12-21\n农历: 2026-11-13\n丙午马年十一月 十三"));
    }
    {
        // Qt's own standard buttons come from the language file too.
        InstallQtTextTranslator();
        // Made after the translator is installed, because a message box takes the texts of its
        // standard buttons when they are created.
        QMessageBox box(QMessageBox::Question, "q", "q", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Yes)->text(), QString::fromUtf8("是(&Y)"));
        QCOMPARE(box.button(QMessageBox::No)->text(), QString::fromUtf8("否(&N)"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString::fromUtf8("取消"));
        QMessageBox other(QMessageBox::Question, "q", "q", QMessageBox::RestoreDefaults);
        QCOMPARE(other.button(QMessageBox::RestoreDefaults)->text(), QString("Restore Defaults"));  // not listed
    }
    QSignalSpy ticks(window.get(), &MainWindow::tickApplied);
    QVERIFY(ticks.wait(5000));
    Save(window.get(), engine_->ArtefactDir(), "main-window-zh.png");
    AdvancedSheet sheet;
    sheet.show();
    QCOMPARE(sheet.Tabs()->tabText(0), QString::fromUtf8("拨号"));
    for (int i = 0; i < sheet.Tabs()->count(); ++i) {
        sheet.Tabs()->setCurrentIndex(i);
        Save(&sheet, engine_->ArtefactDir(), QString("advanced-%1-zh.png").arg(i + 1));
    }
    OptionsDialog options;
    options.show();
    Save(&options, engine_->ArtefactDir(), "options-zh.png");
    // The language was saved to the file above, so it is set back and saved too; changing it in
    // memory alone would not undo that.
    CopyText(gSettings.Language, "English");
    gSettings.Save();
}

// Supplies main() with a QApplication, which the widgets need and to which OnEngineGone posts its
// call.
QTEST_MAIN(ConsoleTest)
#include "console_test.moc"
