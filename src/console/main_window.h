// The console's top-level window: toolbar, chart, counts and clock, tray icon, and the work of
// the one-second tick.
#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "console/engine_link.h"
#include "console/tick_rules.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;
class ClickLabel;
class LineChart;
class GlobalHotKey;
class ConsoleSession;
class OnlineMonitor;

// What the window asks of the console around it.
struct MainWindowHost {
    std::function<bool()> requireLogin;
    std::function<void()> clearLogin;
    std::function<void()> markLoggedIn;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(ConsoleSession* session, MainWindowHost host, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The clocks of the tick, replaceable for tests: a millisecond tick and the local time.
    void SetClock(std::function<uint32_t()> tick, std::function<QDateTime()> now);
    // One tick with a sample of the engine already taken (the timer takes it off this thread).
    void ApplySample(const TickSample& sample);
    // Ends the window without the close confirmation (engine gone, "-uninstall").
    void CloseWithoutAsking();
    // The channel to the engine closed: this console ends when another one took the engine
    // over, else it shows zeros (EngineLost) until the engine can be reached again.
    void EngineGone();
    // The desktop session ends: the dial-up line is hung up (DisconnectWhenShutdown), and an
    // engine of this process hands over to the installed service.
    void EndOfDesktopSession();
    void EngineLost();
    bool EngineConnected() const { return connected_; }

    // The toolbar's actions in order: Start, Stop, Options, Account, Monitor, Exit, Hide, Help.
    QAction* ToolbarAction(int index) const { return actions_[index]; }
    LineChart* Chart() const { return chart_; }
    QLabel* CountsLabel() const;
    QLabel* ClockLabel() const;
    QSystemTrayIcon* Tray() const { return tray_; }
    int TrayIconIndex() const { return trayIndex_; }
    bool HiddenToTray() const { return hidden_; }
    // A request-log line from the engine, passed on to the on-line monitor while it is open.
    // Called on the user-interface thread.
    void OnLogLine(const QString& line);
    // The on-line monitor (made at its first opening; null before).
    OnlineMonitor* Monitor() const { return monitor_; }
    // Re-applies the language to every text of the window.
    void ApplyLanguage();
    // Hides to the tray (minimises when the desktop has no tray), or restores.
    void HideToTray();
    void RestoreFromTray();
    // What the tray menu shows; refreshed before it opens.
    QMenu* TrayMenu() const { return trayMenu_; }
    GlobalHotKey* HotKey() const { return hotKey_; }
    // The last power-off failure shown (for tests); empty when none.
    QString LastPowerOffError() const { return lastPowerOffError_; }

signals:
    void tickApplied();
    void powerOffFinished(bool ok);

public slots:
    void StartEngine();
    void StopEngine();
    void OpenOptions();
    void OpenChartOptions();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildToolbar();
    void BuildCentre();
    void BuildTray();
    void OnTimer();
    void RefreshTray();
    void PowerOff();
    void HangUp(bool thenPowerOff);
    void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void RefreshTrayMenu();
    void ShowLineState(bool up);
    void OnCountsDoubleClicked(Qt::KeyboardModifiers keys);
    void OnClockDoubleClicked(Qt::KeyboardModifiers keys);
    void RunUpdater();
    void OpenHelpPage();
    void OpenMonitor();
    void OpenAccounts();
    void OpenLogAnalysis();
    void ExitCommand();
    void SetRunningState(bool running);
    void ShowWebLink();
    void TryReconnect();
    // Saves the main INI file; a failure is shown and the values stay in memory.
    bool SaveSettings();
    // Each Start command registers the hot key again (when enabled).
    void RegisterHotKey();

    MainWindowHost host_;
    std::unique_ptr<EngineLink> link_;
    std::function<uint32_t()> tick_;
    std::function<QDateTime()> now_;
    IdleDisconnect idle_;
    QAction* actions_[8] = {};
    LineChart* chart_ = nullptr;
    int connectionsSeries_ = 0, bandwidthSeries_ = 1;
    ClickLabel* counts_ = nullptr;
    ClickLabel* clock_ = nullptr;
    ClickLabel* updateMark_ = nullptr;
    ClickLabel* picture_ = nullptr;
    QLabel* webLink_ = nullptr;
    QTimer* timer_ = nullptr;
    OnlineMonitor* monitor_ = nullptr;  // a child of the window
    GlobalHotKey* hotKey_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QAction* dialAction_ = nullptr;
    QAction* hangUpAction_ = nullptr;
    int trayIndex_ = 0;
    bool lineUp_ = false;
    bool linkVisited_ = false;  // the dial-up line as last seen
    bool hidden_ = false;
    bool forceClose_ = false;
    bool firstShow_ = true;
    bool connected_ = true;
    bool switching_ = false;  // the engine is moving between this process and the service
    QString lastPowerOffTried_;  // "hh:mm" of the scheduled minute already acted on
    QString lastPowerOffError_;
};
