// The desktop console's ConsoleUi.
#include "console/desktop_console.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSessionManager>
#include <QSplashScreen>
#include <QThread>
#include <QTimer>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "accounts/account_manager.h"
#include "config/settings.h"
#include "console/console_icons.h"
#include "console/log_line_relay.h"
#include "console/main_window.h"
#include "console/message_box_delay.h"
#include "console/qt_texts.h"
#include "console/ui_text.h"
#include "host/console_endpoint.h"
#include "host/dialup.h"

namespace {

// Runs the console's user interface as a Qt application and feeds it events that may come from
// other threads. InstallDesktopConsole stores the arguments and registers a factory, which chooses
// the desktop or the headless form when it is called. Run builds the main window and stays in the
// event loop until that ends. Requests such as closing, reloading or the loss of the engine are
// queued to the interface thread, because widgets may be used only there, and they check whether
// the window still exists. Atomic flags carry the login, closing and loop states between threads.
int* gArgc = nullptr;
char** gArgv = nullptr;
// QApplication keeps referring to argc and argv for its whole life, so these defaults are globals
// and not locals.
int gNoArgs = 1;
char gProgramName[] = "qorvane";
char* gNoArgv[] = {gProgramName, nullptr};

constexpr int kSplashMs = 2500;
// A ShowMessage waits for its box at most this long, so the engine's start never hangs on it.
constexpr auto kShowMessageWait = std::chrono::seconds(MessageBoxDelay::kSeconds + 1);

constexpr int kSignalPollMs = 200;

// Takes one pending stop signal without waiting: the zero timeout makes sigtimedwait return -1 at
// once when there is none. The signals must be blocked for this, or their ordinary action would
// run before the poll sees them.
bool StopSignalPending() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    const timespec none{0, 0};
    return sigtimedwait(&stops, nullptr, &none) > 0;
}

bool OnUiThread() { return QThread::currentThread() == qApp->thread(); }

class DesktopConsoleUi : public ConsoleUi {
public:
    DesktopConsoleUi() {
        // One application object per process: a test brings its own.
        if (!QCoreApplication::instance())
            app_ = std::make_unique<QApplication>(gArgc ? *gArgc : gNoArgs, gArgc ? gArgv : gNoArgv);
        QApplication::setApplicationName("Qorvane");
        QApplication::setDesktopFileName("qorvane");
        QApplication::setWindowIcon(ProgramIcon());
        // The window hides to the tray: closing it is not the end of the program.
        QApplication::setQuitOnLastWindowClosed(false);
        InstallQtTextTranslator();
    }

    // The window goes first, while the application object and the members its host callbacks use
    // still exist.
    ~DesktopConsoleUi() override { window_.reset(); }

    void AttachSession(ConsoleSession* session) override { session_ = session; }

    // Passes without a question when protection is off or a login is already held. Cancelling and
    // a wrong password both clear the login and return false, but only the wrong password brings
    // up a notice.
    bool RequireLogin() override {
        if (!gSettings.PasswordProtect || loggedIn_.load()) return true;
        bool ok = false;
        const QString typed = QInputDialog::getText(window_.get(), TrResource(114), Tr("Password"),
                                                    QLineEdit::Password, QString(), &ok);
        if (ok && typed.toStdString() == gSettings.Password) {
            loggedIn_.store(true);
            return true;
        }
        loggedIn_.store(false);
        if (ok) ShowNotice(TranslateText("Wrong Password."));
        return false;
    }

    int Run() override {
        // A close requested before this point ends the run before any window is made.
        if (closing_.load()) return 0;
        // A start-up login has just happened when the start-up asks for the password.
        loggedIn_.store(gSettings.PasswordProtect && gSettings.PasswordProtectStartup);
        // The window's three hooks into the login state: ask for the password if needed, forget
        // the login, mark it as given.
        MainWindowHost host{[this] { return RequireLogin(); }, [this] { loggedIn_.store(false); },
                            [this] { loggedIn_.store(true); }};
        window_ = std::make_unique<MainWindow>(session_, host);
        QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [this](QSessionManager&) {
            if (window_) window_->EndOfDesktopSession();
        });
        ShowSplash();
        window_->show();
        // A zero timer fires only once exec() handles events, so the flag tells OnShowMessage that
        // a queued box can really appear.
        QTimer::singleShot(0, qApp, [this] { loopRunning_.store(true); });
        // The stop signals are blocked in every thread of the console; they end it as the
        // window's own close would, without the question.
        auto* stopPoll = new QTimer(qApp);
        QObject::connect(stopPoll, &QTimer::timeout, qApp, [this] {
            if (StopSignalPending() && window_) window_->CloseWithoutAsking();
        });
        stopPoll->start(kSignalPollMs);
        const int status = QApplication::exec();
        loopRunning_.store(false);
        // Calls queued from now on find window_ null and take their path without a window.
        window_.reset();
        return status;
    }

    // closing_ is set at once, so a Run that has not begun returns 0. The closing itself is
    // queued, and without a window it comes down to leaving the event loop.
    void RequestClose() override {
        closing_.store(true);
        QMetaObject::invokeMethod(qApp, [this] {
            if (window_)
                window_->CloseWithoutAsking();
            else
                QApplication::quit();
        }, Qt::QueuedConnection);
    }

    // On the interface thread this returns after the user has closed the box. From another thread
    // the box is queued and the caller goes on at once, which is why the lambda holds its own copy
    // of the text.
    void ShowNotice(const std::string& text) override {
        const QString message = QString::fromStdString(text);
        if (OnUiThread()) {
            QMessageBox::information(window_.get(), TrResource(114), message);
            return;
        }
        QMetaObject::invokeMethod(qApp, [this, message] {
            QMessageBox::information(window_.get(), TrResource(114), message);
        }, Qt::QueuedConnection);
    }

    // Shows the box on the interface thread and, once the loop runs, holds the caller until it is
    // closed or the time is up. The caller has to be on another thread, since a wait on the
    // interface thread would keep the queued box from appearing. The state is shared by pointer
    // because the box can outlive a wait that timed out, and its finished handler still needs the
    // lock.
    int OnShowMessage(const std::string& caption, const std::string& text) override {
        auto state = std::make_shared<BoxState>();
        // Before the window's loop runs (the engine's first start) the box waits for the loop;
        // the engine is answered at once rather than held up by it.
        const bool wait = loopRunning_.load();
        const QString c = QString::fromStdString(caption), t = QString::fromStdString(text);
        QMetaObject::invokeMethod(qApp, [this, state, c, t] {
            auto* box = new MessageBoxDelay(c, t, window_.get());
            box->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(box, &QDialog::finished, [state] {
                std::lock_guard<std::mutex> guard(state->lock);
                state->closed = true;
                state->wake.notify_all();
            });
            box->show();
        }, Qt::QueuedConnection);
        if (!wait) return 0;
        std::unique_lock<std::mutex> guard(state->lock);
        // The condition covers a box closed before the wait began as well as spurious wake-ups. A
        // timeout is answered with 0 too.
        state->wake.wait_for(guard, kShowMessageWait, [&] { return state->closed; });
        return 0;
    }

    // Log lines come on the channel's reader thread; the window takes them on its own.
    void OnLogLine(const std::string& line) override { logLines_.Push(line); }

    void OnReloadAccounts() override { AccountManager::Instance().LoadAccounts(); }

    void OnReloadRequest() override {
        QMetaObject::invokeMethod(qApp, [this] {
            ConsoleUi::OnReloadRequest();
            if (window_) window_->ApplyLanguage();
        }, Qt::QueuedConnection);
    }

    void OnEngineGone() override {
        QMetaObject::invokeMethod(qApp, [this] {
            if (window_)
                window_->EngineGone();
            else
                RequestClose();
        }, Qt::QueuedConnection);
    }

private:
    struct BoxState {
        std::mutex lock;
        std::condition_variable wake;
        bool closed = false;
    };

    // The splash has no parent or owner: the timer closes it and WA_DeleteOnClose then frees it.
    void ShowSplash() {
        if (gSettings.AllHide) return;
        auto* splash = new QSplashScreen(ProgramIcon().pixmap(160, 160));
        splash->setAttribute(Qt::WA_DeleteOnClose);
        splash->show();
        QTimer::singleShot(kSplashMs, splash, &QWidget::close);
    }

    // Declared before window_ so that it is destroyed after it. It stays null when the process
    // already had an application object.
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<MainWindow> window_;
    ConsoleSession* session_ = nullptr;
    std::atomic<bool> loggedIn_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> loopRunning_{false};
    LogLineRelay logLines_{[this](const QString& line) {
        if (window_) window_->OnLogLine(line);
    }};
};

std::unique_ptr<ConsoleUi> MakeForDesktop() {
    if (!DesktopAvailable()) return MakeHeadlessConsoleUi();
    return MakeDesktopConsoleUi();
}

}  // namespace

// Looks only at the environment and opens no display. A variable that is set but empty counts as
// absent.
bool DesktopAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// Stores the address of argc, not its value, because QApplication keeps a reference to it and may
// lower it when it removes its own options. The caller's variable must therefore outlive the
// application object.
void InstallDesktopConsole(int& argc, char** argv) {
    gArgc = &argc;
    gArgv = argv;
    SetConsoleUiFactory(&MakeForDesktop);
}

std::unique_ptr<ConsoleUi> MakeDesktopConsoleUi() { return std::make_unique<DesktopConsoleUi>(); }
