// The console on a real X server (Xvfb) with a small system tray (trayer): the tray icon, its
// click that hides and restores the window, and the global hot key, which is active only
// after Start. Skipped when Xvfb, trayer or xdotool is missing.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>
#include <memory>

#include "config/settings.h"
#include "console/global_hot_key.h"
#include "console/main_window.h"
#include "engine_fixture.h"

namespace {

// The X server and the tray of this test, started before the application object.
struct Desktop {
    std::unique_ptr<QProcess> server, tray;
    QString display;

    bool Start() {
        for (const char* tool : {"Xvfb", "trayer", "xdotool"})
            if (QStandardPaths::findExecutable(tool).isEmpty()) return false;
        for (int n = 90; n < 190 && display.isEmpty(); ++n)
            if (!QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)) && !QFile::exists(QString("/tmp/.X%1-lock").arg(n)))
                display = QString(":%1").arg(n);
        server = std::make_unique<QProcess>();
        server->start("Xvfb", {display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        const QString socket = "/tmp/.X11-unix/X" + display.mid(1);
        for (int i = 0; i < 100 && !QFile::exists(socket); ++i) QThread::msleep(50);
        if (!QFile::exists(socket)) return false;
        qputenv("DISPLAY", display.toUtf8());
        qputenv("QT_QPA_PLATFORM", "xcb");
        tray = std::make_unique<QProcess>();
        tray->start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                               "--height", "24", "--SetDockType", "true"});
        return tray->waitForStarted(5000);
    }

    ~Desktop() {
        for (auto* p : {tray.get(), server.get()}) {
            if (!p) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill();
            p->waitForFinished(2000);
        }
    }
};

Desktop* gDesktop = nullptr;
bool gDesktopStarted = false;

QString XdoTool(const QStringList& arguments) {
    QProcess tool;
    tool.start("xdotool", arguments);
    tool.waitForFinished(5000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// Where the tray shows the first icon: the icon reports its place inside the tray only, so
// the tray's own window is asked.
QPoint FirstTrayIcon() {
    const QStringList ids = XdoTool({"search", "--class", "trayer"}).split('\n', Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        int x = 0, y = 0, height = 0;
        for (const QString& line : XdoTool({"getwindowgeometry", "--shell", id}).split('\n')) {
            if (line.startsWith("X=")) x = line.mid(2).toInt();
            if (line.startsWith("Y=")) y = line.mid(2).toInt();
            if (line.startsWith("HEIGHT=")) height = line.mid(7).toInt();
        }
        if (height > 0) return {x + 11, y + height / 2};
    }
    return {};
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!gDesktopStarted) QSKIP("Xvfb, trayer or xdotool is not installed");
        engine_ = std::make_unique<EngineFixture>(IniSections{{"System", {{"CloseConfirm", "0"}}}});
        gSettings.Load();
        QVERIFY(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
        MainWindowHost host{[] { return true; }, [] {}, [] {}};
        window_ = std::make_unique<MainWindow>(nullptr, host);
        // Without a window manager the window would sit on top of the tray.
        window_->move(300, 300);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void cleanupTestCase() { window_.reset(); }

    void trayIconHidesAndRestores() {
        // The icon is in a real tray; its click is delivered as the tray reports it (a click
        // sent into trayer's window under Xvfb does not reach the embedded icon).
        QVERIFY(WaitFor([this] { return window_->Tray()->isVisible(); }));
        QVERIFY(!FirstTrayIcon().isNull());
        emit window_->Tray()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(WaitFor([this] { return !window_->isVisible() && window_->HiddenToTray(); }));
        emit window_->Tray()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(WaitFor([this] { return window_->isVisible() && !window_->HiddenToTray(); }));
        // Escape hides it too.
        QTest::keyClick(window_.get(), Qt::Key_Escape);
        QVERIFY(WaitFor([this] { return !window_->isVisible(); }));
        window_->RestoreFromTray();
        // The icon changes every second: the animation goes round.
        const int before = window_->TrayIconIndex();
        QVERIFY(WaitFor([&] { return window_->TrayIconIndex() != before; }, 3000));
    }

    void hotKeyOnlyAfterStart() {
        gSettings.EnableHotKey = 1;
        gSettings.HotKey = 'C';
        QVERIFY(!window_->HotKey()->Registered());
        window_->StartEngine();
        QVERIFY(window_->HotKey()->Registered());
        window_->HideToTray();
        QVERIFY(WaitFor([this] { return !window_->isVisible(); }));
        XdoTool({"key", "ctrl+alt+c"});
        QVERIFY(WaitFor([this] { return window_->isVisible(); }));
        // Stop and Start again: the key is grabbed afresh, not twice.
        window_->StartEngine();
        QVERIFY(window_->HotKey()->Registered());
        gSettings.EnableHotKey = 0;
        window_->StartEngine();
        QVERIFY(!window_->HotKey()->Registered());
    }

    void hotKeyNotAvailableOffX11() {
        // Reported, not crashed, where the desktop has no X server behind it: covered by the
        // offscreen tests; here the reason for a letter without a key.
        GlobalHotKey key;
        QString reason;
        QVERIFY(!key.Register('\x01', &reason));
        QVERIFY(!reason.isEmpty());
    }

private:
    std::unique_ptr<EngineFixture> engine_;
    std::unique_ptr<MainWindow> window_;
};

int main(int argc, char** argv) {
    Desktop desktop;
    gDesktop = &desktop;
    gDesktopStarted = desktop.Start();
    if (!gDesktopStarted) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_test.moc"
