// The main window and its one-second tick.
#include "console/main_window.h"

#include <chrono>
#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "config/profile_file.h"
#include "config/settings.h"
#include "console/account_manager_dialog.h"
#include "console/chart_options_dialog.h"
#include "console/click_label.h"
#include "console/console_icons.h"
#include "console/global_hot_key.h"
#include "console/line_chart.h"
#include "console/log_analysis_dialog.h"
#include "console/lunar_calendar.h"
#include "console/online_monitor.h"
#include "console/options_dialog.h"
#include "console/ui_text.h"
#include "host/channel_messages.h"
#include "host/console_endpoint.h"
#include "host/console_session.h"
#include "host/dialup.h"
#include "host/service_host.h"
#include "platform/open_document.h"
#include "platform/power_off.h"
#include "platform/program_dir.h"

namespace {

// Builds the console's window and keeps it up to date from a one-second timer. OnTimer has the
// engine sampled in a job given to link_, and the sample comes back to the user-interface thread
// for ApplySample, which moves the chart and clock and applies the idle and power-off rules.
// Dial-up, power-off and engine commands go through the same link, so the window stays responsive;
// their results return as queued calls that check a QPointer first. connected_ chooses between
// sampling and rejoining the engine, and switching_ keeps a planned engine move from being taken
// for a loss.
enum Button { kStart, kStop, kOptions, kAccount, kMonitor, kExit, kHide, kHelp };

constexpr int kTickMs = 1000;
constexpr uint32_t kConnectionsColour = 0x00ff00;
constexpr uint32_t kBandwidthColour = 0xffff00;

constexpr int kToolbarIconPx = 32;

// The desktop style has some pictures only in small sizes; each button gets its picture at the
// toolbar's size, so that all labels sit on one line.
QIcon ToolbarIcon(const QIcon& icon) {
    const QSize size(kToolbarIconPx, kToolbarIconPx);
    QPixmap picture = icon.pixmap(size);
    // Only a picture that came out too small is enlarged, such as one of 16 pixels to 32; an empty
    // one stays empty, as there is nothing to scale.
    if (picture.width() < kToolbarIconPx && !picture.isNull())
        picture = picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return QIcon(picture);  // the disabled look is drawn from it
}

QString PowerOffCommand() {
    return QString::fromStdString(
        ReadProfileString(Settings::IniPath(), "ShutDown", "PowerOffCommand", kPowerOffCommand));
}

}  // namespace

// The three Build methods come first, because ApplyLanguage and SetRunningState use the actions,
// labels and tray icon they make without checking for null.
MainWindow::MainWindow(ConsoleSession* session, MainWindowHost host, QWidget* parent)
    : QMainWindow(parent),
      host_(std::move(host)),
      link_(std::make_unique<EngineLink>(session)),
      tick_([] {
          // A steady clock does not jump when the system time is set. The cut to 32 bits makes the
          // count start again from 0 after 4294967295 ms, about every 49.7 days.
          return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count());
      }),
      now_([] { return QDateTime::currentDateTime(); }) {
    setObjectName("mainWindow");
    setWindowIcon(ProgramIcon());
    BuildToolbar();
    BuildCentre();
    BuildTray();
    ApplyLanguage();
    // The first tick comes a second later; until then the clock would be blank.
    clock_->setText(QString::fromStdString(ClockText(now_().time().hour(), now_().time().minute(),
                                                     now_().time().second())));
    SetRunningState(true);
    // This makes only the object. The key combination itself is claimed in RegisterHotKey, on a
    // Start command.
    hotKey_ = new GlobalHotKey(this);
    connect(hotKey_, &GlobalHotKey::activated, this, &MainWindow::RestoreFromTray);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &MainWindow::OnTimer);
    timer_->start(kTickMs);
    RunUpdater();
}

MainWindow::~MainWindow() {
    // The worker may still hand results to this window: it ends first.
    link_.reset();
    if (tray_) tray_->hide();
}

// The new clocks count from the next ApplySample on; the constructor has already drawn the clock
// label from the default one.
void MainWindow::SetClock(std::function<uint32_t()> tick, std::function<QDateTime()> now) {
    tick_ = std::move(tick);
    now_ = std::move(now);
}

// Defined here and not in the header, where ClickLabel is only declared: the conversion to QLabel
// needs the full class.
QLabel* MainWindow::CountsLabel() const { return counts_; }
QLabel* MainWindow::ClockLabel() const { return clock_; }

void MainWindow::BuildToolbar() {
    QToolBar* bar = addToolBar("toolbar");
    bar->setObjectName("toolbar");
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setIconSize(QSize(kToolbarIconPx, kToolbarIconPx));
    // Pictures and commands stand in the order of the Button values, because one index serves both
    // arrays and actions_. A new or moved button has to change in all of them, and in the text
    // lists of ApplyLanguage.
    const QStyle::StandardPixmap pictures[8] = {
        QStyle::SP_MediaPlay,          QStyle::SP_MediaStop,         QStyle::SP_FileDialogDetailedView,
        QStyle::SP_DirHomeIcon,        QStyle::SP_ComputerIcon,      QStyle::SP_DialogCloseButton,
        QStyle::SP_TitleBarMinButton,  QStyle::SP_DialogHelpButton};
    // The monitor is opened from the event loop, once the button's own click has been dealt with;
    // the other commands run directly.
    const std::function<void()> commands[8] = {
        [this] { StartEngine(); },  [this] { StopEngine(); },   [this] { OpenOptions(); },
        [this] { OpenAccounts(); }, [this] { QTimer::singleShot(0, this, [this] { OpenMonitor(); }); },
        [this] { ExitCommand(); },  [this] {
            // Only the Hide button drops the login. Escape and a click on the tray icon call
            // HideToTray alone and keep it.
            host_.clearLogin();
            HideToTray();
        },
        [this] { OpenHelpPage(); }};
    for (int i = 0; i < 8; ++i) {
        // The text stays empty here; ApplyLanguage fills it in, now and after each change of
        // language.
        actions_[i] = bar->addAction(ToolbarIcon(style()->standardIcon(pictures[i])), QString());
        connect(actions_[i], &QAction::triggered, this, commands[i]);
    }
}

void MainWindow::BuildCentre() {
    auto* centre = new QWidget(this);
    auto* column = new QVBoxLayout(centre);
    column->setContentsMargins(6, 6, 6, 6);
    chart_ = new LineChart(centre);
    // The returned numbers are kept, since ApplySample needs them to address each curve.
    connectionsSeries_ = chart_->AddSeries(kConnectionsColour, 100, 0);
    bandwidthSeries_ = chart_->AddSeries(kBandwidthColour, 100, 0);
    connect(chart_, &LineChart::doubleClicked, this, [this] { OpenMonitor(); });
    connect(chart_, &LineChart::rightClicked, this, &MainWindow::OpenChartOptions);
    // The stretch of 1 gives all spare height to the chart; the rows below it have none.
    column->addWidget(chart_, 1);

    auto* status = new QHBoxLayout;
    counts_ = new ClickLabel("0/0", centre);
    counts_->setObjectName("countsLabel");
    clock_ = new ClickLabel(centre);
    clock_->setObjectName("clockLabel");
    updateMark_ = new ClickLabel("U", centre);
    updateMark_->setObjectName("updateMark");
    connect(counts_, &ClickLabel::doubleClicked, this, &MainWindow::OnCountsDoubleClicked);
    connect(clock_, &ClickLabel::doubleClicked, this, &MainWindow::OnClockDoubleClicked);
    connect(updateMark_, &ClickLabel::doubleClicked, this, [this] { RunUpdater(); });
    status->addWidget(counts_);
    status->addStretch(1);
    status->addWidget(updateMark_);
    status->addWidget(clock_);
    column->addLayout(status);

    picture_ = new ClickLabel(centre);
    picture_->setObjectName("picture");
    picture_->setPixmap(ProgramIcon().pixmap(48, 48));
    picture_->setAlignment(Qt::AlignCenter);
    connect(picture_, &ClickLabel::doubleClicked, this, [this] { OpenLogAnalysis(); });
    column->addWidget(picture_);

    webLink_ = new QLabel(centre);
    webLink_->setObjectName("webLink");
    // With this set to true the label would open the address itself and not emit linkActivated, so
    // neither the visited colour nor the error box would work.
    webLink_->setOpenExternalLinks(false);
    webLink_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    webLink_->setAlignment(Qt::AlignCenter);
    connect(webLink_, &QLabel::linkActivated, this, [this](const QString& address) {
        if (OpenDocument(address.toStdString())) {
            linkVisited_ = true;
            ShowWebLink();
            return;
        }
        // The desktop's opener could not be started: the program that opens pages is missing.
        QApplication::beep();
        QMessageBox::warning(this, TrResource(114),
                             Tr("Unable to open hyperlink:\n\n") + Tr("The specified file was not found."));
    });
    column->addWidget(webLink_);
    setCentralWidget(centre);
    resize(600, 330);
}

void MainWindow::BuildTray() {
    tray_ = new QSystemTrayIcon(TrayIcon(0), this);
    trayMenu_ = new QMenu(this);
    dialAction_ = trayMenu_->addAction(QString());
    hangUpAction_ = trayMenu_->addAction(QString());
    // A click flips the mark of a checkable action by itself, whatever the command achieves.
    // ShowLineState sets both marks again when the menu next opens.
    dialAction_->setCheckable(true);
    hangUpAction_->setCheckable(true);
    hangUpAction_->setChecked(true);
    connect(trayMenu_, &QMenu::aboutToShow, this, &MainWindow::RefreshTrayMenu);
    // Dialling may take long, so it runs as a job of the link and not on this thread.
    connect(dialAction_, &QAction::triggered, this, [this] { link_->Post([] { DialConfiguredEntry(); }); });
    connect(hangUpAction_, &QAction::triggered, this, [this] { HangUp(false); });
    tray_->setContextMenu(trayMenu_);
    connect(tray_, &QSystemTrayIcon::activated, this, &MainWindow::OnTrayActivated);
    if (!gSettings.AllHide) tray_->show();
}

// Runs at construction and again after accepted options, so it may only set texts, not create
// anything. A list with fewer than eight entries leaves the remaining buttons without text: with
// six labels, buttons 6 and 7 are blank.
void MainWindow::ApplyLanguage() {
    const QStringList labels = TrResourceList(107);
    const QStringList tips = TrResourceList(113);
    for (int i = 0; i < 8; ++i) {
        actions_[i]->setText(i < labels.size() ? labels[i] : QString());
        actions_[i]->setToolTip(i < tips.size() ? tips[i] : QString());
    }
    setWindowTitle(TrResource(114));
    tray_->setToolTip(TrResource(114));
    dialAction_->setText(Tr("&Dial-up"));
    hangUpAction_->setText(Tr("D&isconnect"));
    ShowWebLink();
    updateMark_->setToolTip(Tr("Update"));
}

void MainWindow::ShowWebLink() {
    const QString address = TrResource(106).toHtmlEscaped();
    // A visited link is drawn in the visited colour of the desktop's palette.
    const QString style =
        linkVisited_ ? QString(" style=\"color:%1\"").arg(palette().color(QPalette::LinkVisited).name()) : QString();
    // Both values go in by one arg call, which does not look for place markers in text already
    // inserted. With two chained calls, a percent code such as %1F in the address could be taken
    // for a marker.
    webLink_->setText(QString("<a href=\"%1\"%2>%1</a>").arg(address, style));
}

// Changes the buttons only; the callers deal with the engine. Exit stays usable in both states.
void MainWindow::SetRunningState(bool running) {
    actions_[kStart]->setEnabled(!running);
    actions_[kStop]->setEnabled(running);
    actions_[kExit]->setEnabled(true);
}

// --- the tick ---

void MainWindow::OnTimer() {
    // Without an engine each tick tries to rejoin it, and an empty sample keeps the clock, chart,
    // tray and scheduled power-off going.
    if (!connected_) {
        TryReconnect();
        ApplySample(TickSample{});
        return;
    }
    // A tick whose answers are still outstanding is skipped rather than queued behind them.
    if (link_->Busy()) return;
    // The settings are read here and handed over as copies, so the job does not touch gSettings
    // while this thread may be changing it.
    const bool bandwidth = gSettings.MaximumBandwidthChart != 0;
    const bool lineState = gSettings.AutoDisconnect != 0;
    QPointer<MainWindow> self(this);
    // The job returns its sample by a queued call, because widgets may only be touched on this
    // thread. self is tested there too, on the thread that destroys the window, so it cannot
    // vanish between the test and the call.
    link_->Post([this, self, bandwidth, lineState] {
        TickSample sample = link_->Sample(bandwidth, lineState);
        QMetaObject::invokeMethod(this, [self, sample] {
            if (self) self->ApplySample(sample);
        }, Qt::QueuedConnection);
    });
}

void MainWindow::ApplySample(const TickSample& sample) {
    counts_->setText(QString::fromStdString(CountsText(sample.sessions, sample.users)));
    // A rule may give no value; the curve is then not set for this tick, yet the chart still
    // advances.
    if (auto v = ConnectionsValue(sample.sessions, gSettings.MaximumConnectionsChart))
        chart_->SetValue(connectionsSeries_, *v);
    if (auto v = BandwidthValue(sample.bytes, gSettings.MaximumBandwidthChart))
        chart_->SetValue(bandwidthSeries_, *v);
    chart_->Advance();

    // The time is read once, so that the clock text, the power-off rule and the minute mark below
    // agree even when a minute ends during the tick.
    const QDateTime now = now_();
    const QTime t = now.time();
    clock_->setText(QString::fromStdString(ClockText(t.hour(), t.minute(), t.second())));

    // The rule is asked on each tick, also without an engine. Either action hangs up the line;
    // only one of them powers off afterwards.
    IdleAction idle = idle_.Tick(tick_(), sample.sessions, gSettings.AutoDisconnect != 0, sample.lineUp,
                                 gSettings.IdleTimeout, gSettings.ShutDownWhenIdle != 0);
    if (idle != IdleAction::kNone) HangUp(idle == IdleAction::kHangUpAndPowerOff);

    RefreshTray();

    const QString minute = now.toString("hh:mm");
    if (PowerOffDue(gSettings.ShutDownEnable != 0, gSettings.ShutDownTime, t.hour(), t.minute())) {
        // Once in the scheduled minute: a failure is shown once, not every second.
        if (lastPowerOffTried_ != minute) {
            // Marked before the attempt, because PowerOff only posts a job and its answer comes
            // later. With 23:30 scheduled, the first tick of that minute stores "23:30" and the
            // following ones find it equal and do nothing.
            lastPowerOffTried_ = minute;
            PowerOff();
        }
    }
    // Sent last, so a listener sees the labels, chart and tray already updated.
    emit tickApplied();
}

// Called on each tick, so a changed AllHide takes effect without a restart, and an icon not yet
// visible appears once the desktop offers a tray.
void MainWindow::RefreshTray() {
    if (gSettings.AllHide) {
        tray_->hide();
        return;
    }
    tray_->setIcon(TrayIcon(trayIndex_));
    tray_->setToolTip(TrResource(114));
    if (!tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
    // Advanced after the icon was set: trayIndex_, and so TrayIconIndex, names the picture of the
    // next tick, not the one on show.
    trayIndex_ = NextTrayIcon(trayIndex_);
}

// The power-off is asked for from within the same job, so it cannot overtake the hang-up; it
// follows even when no line was up. It goes back to this thread because PowerOff reads its command
// and posts its own job from here.
void MainWindow::HangUp(bool thenPowerOff) {
    QPointer<MainWindow> self(this);
    link_->Post([this, self, thenPowerOff] {
        if (IsDialConnected()) HangUpAll(nullptr);
        if (thenPowerOff)
            QMetaObject::invokeMethod(this, [self] {
                if (self) self->PowerOff();
            }, Qt::QueuedConnection);
    });
}

void MainWindow::PowerOff() {
    // The command is fetched before the job is posted, and the job works on its own copy.
    const std::string command = PowerOffCommand().toStdString();
    QPointer<MainWindow> self(this);
    link_->Post([this, self, command] {
        std::string error;
        const bool ok = PowerOffMachine(command, &error);
        QMetaObject::invokeMethod(this, [self, ok, error] {
            if (!self) return;
            if (!ok) {
                self->lastPowerOffError_ = QString::fromStdString(error);
                // The box blocks until it is answered, so after a failure powerOffFinished is sent
                // only once the user has closed it.
                QMessageBox::warning(self, Tr("Qorvane"),
                                     Tr("The machine could not be powered off:") + "\n\n" + self->lastPowerOffError_);
            }
            emit self->powerOffFinished(ok);
        }, Qt::QueuedConnection);
    });
}

// --- engine ---

void MainWindow::StartEngine() {
    if (!host_.requireLogin()) return;
    // The buttons change at once, without waiting for the engine's answer to the job below.
    SetRunningState(true);
    RegisterHotKey();
    link_->Post([this] {
        if (auto* s = link_->Session()) s->StartEngine();
    });
}

void MainWindow::RegisterHotKey() {
    // The old key is given up first, so that a changed letter, or a hot key now switched off, does
    // not leave the former one active.
    hotKey_->Unregister();
    if (!gSettings.EnableHotKey) return;
    QString reason;
    // A refused key is reported on the error output only and does not hold up the start of the
    // engine.
    if (!hotKey_->Register(gSettings.HotKey, &reason))
        std::fprintf(stderr, "qorvane: the hot key Ctrl+Alt+%c: %s\n", gSettings.HotKey, reason.toLocal8Bit().constData());
}

void MainWindow::StopEngine() {
    if (!host_.requireLogin()) return;
    // As in StartEngine, the buttons show the command given, not the engine's answer.
    SetRunningState(false);
    actions_[kStart]->setEnabled(true);
    link_->Post([this] {
        if (auto* s = link_->Session()) s->StopEngine();
    });
}

void MainWindow::EndOfDesktopSession() {
    if (gSettings.DisconnectWhenShutdown) HangUp(false);
    ConsoleSession* s = link_->Session();
    // An engine running outside this process is left alone.
    if (!s || !s->EngineHere()) return;
    // The engine of this process stops, and an installed service takes the proxy over after
    // the log-off (without one, the start fails quietly).
    switching_ = true;
    link_->Post([s] {
        s->StopEngine();
        s->Close();
        StartServiceAndWait();
    });
}

void MainWindow::EngineGone() {
    // During a planned move the closed channel is expected. Without this test, the console would
    // close or fall back to zeros in the middle of it.
    if (switching_) return;
    // The engine still answers: another console took it over, and this one ends.
    if (!FindEngineDirectory().empty()) {
        CloseWithoutAsking();
        return;
    }
    EngineLost();
}

void MainWindow::EngineLost() {
    if (switching_) return;
    // From here on OnTimer calls TryReconnect on each tick, until a successful job sets this back
    // to true.
    connected_ = false;
    counts_->setText("0/0");
}

void MainWindow::TryReconnect() {
    // The Busy test keeps attempts from piling up when one takes longer than a tick.
    if (link_->Busy() || !link_->Session()) return;
    QPointer<MainWindow> self(this);
    link_->Post([this, self] {
        // Only an engine that is there again is joined; this console does not start its own.
        if (FindEngineDirectory().empty()) return;
        ConsoleSession* s = link_->Session();
        // The old session is closed before a new one is opened on the same object. If opening
        // fails, connected_ stays false and a later tick tries again.
        s->Close();
        if (!s->Open()) return;
        s->AcquireLock();
        // connected_ is read by OnTimer without a lock, so it is set on this thread and not inside
        // the job.
        QMetaObject::invokeMethod(this, [self] {
            if (self) self->connected_ = true;
        }, Qt::QueuedConnection);
    });
}

void MainWindow::OpenOptions() {
    if (!host_.requireLogin()) return;
    OptionsResult result = RunOptionsDialog(this, link_.get());
    if (!result.accepted) return;
    host_.markLoggedIn();
    // The service choice comes back in the result and not through gSettings, so the old value is
    // still at hand here. It tells whether the engine has to move: from 0 to 1 it moves, from 1 to
    // 1 it only reads its settings again.
    const int previousService = gSettings.NTService;
    gSettings.NTService = result.ntService;
    if (!SaveSettings()) {
        // Nothing was moved, so the setting goes back to match where the engine runs; the return
        // also leaves out the reapply request.
        gSettings.NTService = previousService;
        return;
    }
    const bool moving = previousService != gSettings.NTService;
    // While the engine moves to or from the service, its connection ends on purpose: that is
    // not an engine lost.
    if (moving) switching_ = true;
    QPointer<MainWindow> self(this);
    link_->Post([this, self, previousService, moving] {
        // Sent in either case and before any move, while the present engine is still the one
        // connected.
        link_->Request(kEngineReapply, {}, false);
        if (!moving) return;
        if (auto* s = link_->Session()) s->SwitchEngineHost(previousService);
        // switching_ is cleared only after SwitchEngineHost has returned; clearing it earlier
        // would let EngineGone treat the move as a loss.
        QMetaObject::invokeMethod(this, [self] {
            if (!self) return;
            self->switching_ = false;
            self->connected_ = true;
        }, Qt::QueuedConnection);
    });
    // Does not wait for the job: the window's texts depend on the settings, not on the engine.
    ApplyLanguage();
}

bool MainWindow::SaveSettings() {
    if (gSettings.Save()) return true;
    QMessageBox::critical(this, Tr("Qorvane"),
                          Tr("The settings could not be saved to the file:") + "\n\n" +
                              QString::fromStdString(Settings::IniPath()) + "\n\n" +
                              Tr("They stay in effect until the console closes; check the file's rights."));
    return false;
}

void MainWindow::OpenChartOptions() { RunChartOptionsDialog(this); }

void MainWindow::OpenAccounts() {
    if (!host_.requireLogin()) return;
    RunAccountManagerDialog(this, link_.get());
}

void MainWindow::OpenMonitor() {
    if (!host_.requireLogin()) return;
    // One monitor for the whole run, so that it keeps its chosen tab between openings.
    if (!monitor_) monitor_ = new OnlineMonitor(link_.get(), this);
    // A second request while the monitor is open, for example from a double click on the chart,
    // does nothing.
    if (monitor_->isVisible()) return;
    monitor_->Run();
}

void MainWindow::OnLogLine(const QString& line) {
    // Lines that arrive while the monitor is closed are dropped here and do not appear at its next
    // opening.
    if (monitor_ && monitor_->isVisible()) monitor_->AddLogLine(line);
}

void MainWindow::OpenLogAnalysis() { RunLogAnalysisDialog(this); }

void MainWindow::OpenHelpPage() {
    const std::string path = HelpFilePath();
    if (path.empty() || !OpenDocument(path)) QApplication::beep();
}

void MainWindow::RunUpdater() {
    const QString program = QString::fromStdString(ProgramDirectory()) + "/qorvane-update";
    // Without the updater beside the program, nothing happens and no message is shown. It is
    // started detached, so it can outlive the console.
    if (QFile::exists(program))
        QProcess::startDetached(program, {QString("/LocalVersion=") + kVersionText});
}

void MainWindow::OnCountsDoubleClicked(Qt::KeyboardModifiers keys) {
    // Ctrl is tested before Shift, so with both held the debug question is asked.
    if (keys & Qt::ControlModifier) {
        const bool yes = QMessageBox::question(this, Tr("Qorvane"), Tr("Save Debug Info to Log\\log.dat?")) ==
                         QMessageBox::Yes;
        // A yes removes the old log so the new trace starts empty; a no switches the trace off and
        // keeps the file.
        if (yes) QFile::remove(QString::fromStdString(std::string(gSettings.LogPath) + "/log.dat"));
        gSettings.BugTrace = yes ? 1 : 0;
        SaveSettings();
    } else if (keys & Qt::ShiftModifier) {
        gSettings.AddMessage =
            QMessageBox::question(this, Tr("Qorvane"), Tr("Open ad-message function?(addmessage.htm)")) ==
            QMessageBox::Yes;
        // Loaded again only once saved: a failed save keeps the answer in memory.
        if (SaveSettings()) gSettings.Load();
    } else {
        // The desktop's system monitor stands in for the task manager; failures are ignored.
        for (const char* monitor : {"gnome-system-monitor", "plasma-systemmonitor", "xfce4-taskmanager"})
            if (QProcess::startDetached(monitor, {})) break;
    }
}

void MainWindow::OnClockDoubleClicked(Qt::KeyboardModifiers keys) {
    if (keys & Qt::ShiftModifier) {
        // The date comes from now_, so a clock set by SetClock decides it too.
        const QDate today = now_().date();
        QString text = QString::fromStdString(
            LunarCalendarText(today.year(), today.month(), today.day(), gSettings.Language));
        QMessageBox::information(this, TrResource(114), text.replace("\r\n", "\n"));
        return;
    }
    OpenDocument(ProgramDirectory() + "/");
}

void MainWindow::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    // Only a plain click toggles the window; the right click belongs to the context menu set in
    // BuildTray.
    if (reason != QSystemTrayIcon::Trigger) return;
    if (hidden_)
        RestoreFromTray();
    else
        HideToTray();
}

void MainWindow::RefreshTrayMenu() {
    // The status command may take a moment: the menu opens with the last known state and
    // its marks follow when the command has answered.
    ShowLineState(lineUp_);
    QPointer<MainWindow> self(this);
    // The posted query updates the marks even while the menu is already open.
    link_->Post([this, self] {
        const bool up = IsDialConnected();
        QMetaObject::invokeMethod(this, [self, up] {
            if (self) self->ShowLineState(up);
        }, Qt::QueuedConnection);
    });
}

// Remembers the state for the next opening and keeps the two marks opposite: with the line down,
// Disconnect is marked and Dial-up is not.
void MainWindow::ShowLineState(bool up) {
    lineUp_ = up;
    dialAction_->setChecked(up);
    hangUpAction_->setChecked(!up);
}

void MainWindow::HideToTray() {
    // Set in both cases, so RestoreFromTray is the next step of a tray click also when the window
    // was only minimised.
    hidden_ = true;
    if (QSystemTrayIcon::isSystemTrayAvailable() && tray_->isVisible())
        hide();
    else
        showMinimized();  // without a tray the taskbar is the way back
}

void MainWindow::RestoreFromTray() {
    hidden_ = false;
    showNormal();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        // Centres the window in the part of the primary screen that panels leave free. With an
        // area of 1920 by 1040 at the origin and a window of 600 by 330, the centres are (959,
        // 519) and (299, 164), so it moves to (660, 355).
        move(area.center() - rect().center());
    }
    raise();
    activateWindow();
}

// --- closing ---

void MainWindow::ExitCommand() {
    if (!host_.requireLogin()) return;
    close();
}

void MainWindow::CloseWithoutAsking() {
    // Must be set before close(), because closeEvent reads it to leave out both the login and the
    // question.
    forceClose_ = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!forceClose_ && gSettings.CloseConfirm) {
        // The login is asked for first, and the question appears only after it succeeds. Failing
        // either one ignores the event, and the window stays open.
        if (!host_.requireLogin() ||
            QMessageBox::question(this, TrResource(114), TrResource(111)) != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    tray_->hide();
    event->accept();
    // Ends the event loop explicitly and does not rely on this being the last visible window.
    QApplication::quit();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && QSystemTrayIcon::isSystemTrayAvailable() &&
        tray_->isVisible()) {
        hidden_ = true;
        // Hiding waits for the event loop, so the window is not hidden in the middle of its own
        // state change. hidden_ is set at once, so a tray click already restores.
        QTimer::singleShot(0, this, [this] { hide(); });
    }
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        HideToTray();
        return;
    }
    // Enter is swallowed here and does not reach the base class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
    QMainWindow::keyPressEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first showing may hide the window again; otherwise AutoHide would undo each
    // RestoreFromTray. The hiding is queued so that the showing can finish first.
    if (firstShow_) {
        firstShow_ = false;
        if (gSettings.AutoHide) QTimer::singleShot(0, this, [this] { HideToTray(); });
    }
}
