// The console tests' engine and helpers.
#include "engine_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/console_endpoint.h"
#include "platform/program_dir.h"

namespace {

// Sets up a private copy of the program in a temporary directory, writes its ini file, and runs
// the engine from it as a child process for the console tests. The fixture's constructor prepares
// the files and the environment of this process, Start launches the engine and waits until it can
// be found, and Stop ends it. The free functions find ports, read files, save pictures and wait
// while events keep running, and ModalHandler answers dialogs that block their caller.
constexpr int kEngineStartMs = 15000;

QString BinDir() {
    const char* dir = std::getenv("QORVANE_BIN_DIR");
    return dir ? QString(dir) : QString();
}

void CopyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDir source(from);
    for (const QFileInfo& entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.isDir())
            CopyTree(entry.filePath(), to + "/" + entry.fileName());
        else
            QFile::copy(entry.filePath(), to + "/" + entry.fileName());
    }
}

}  // namespace

EngineFixture::EngineFixture(const IniSections& ini) {
    home_ = dir_.path().toStdString() + "/home";
    run_ = dir_.path().toStdString() + "/run";
    QDir().mkpath(QString::fromStdString(run_));
    ::chmod(run_.c_str(), 0700);
    // CopyTree also creates home_ as the parent of each part; nothing else here does.
    for (const char* part : {"Language", "icons", "web"})
        CopyTree(BinDir() + "/" + part, QString::fromStdString(home_) + "/" + part);
    std::ofstream out(IniPath(), std::ios::binary);
    // Binary mode keeps the CR LF endings as written: section Port with HTTP 8080 becomes "[Port]"
    // and "HTTP=8080", one line each.
    for (const auto& [section, keys] : ini) {
        out << "[" << section << "]\r\n";
        for (const auto& [key, value] : keys) out << key << "=" << value << "\r\n";
    }
    // Flushes the ini to disk now, before anything reads it.
    out.close();
    ::setenv("QORVANE_HOME", home_.c_str(), 1);
    ::setenv("QORVANE_RUNTIME_DIR", run_.c_str(), 1);
    // A service elsewhere on the machine is not this test's engine.
    ::setenv("QORVANE_SYSTEM_RUNTIME_DIR", (home_ + "/no-system-service").c_str(), 1);
    SetProgramDirectory(home_);
}

// A running process is not enough: success also needs FindEngineDirectory to return something
// within kEngineStartMs.
bool EngineFixture::Start() {
    engine_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QORVANE_HOME", QString::fromStdString(home_));
    env.insert("QORVANE_RUNTIME_DIR", QString::fromStdString(run_));
    env.insert("QORVANE_SYSTEM_RUNTIME_DIR", QString::fromStdString(home_ + "/no-system-service"));
    engine_->setProcessEnvironment(env);
    engine_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    engine_->start(BinDir() + "/qorvane", {"-service"});
    if (!engine_->waitForStarted(5000)) return false;
    return WaitFor([] { return !FindEngineDirectory().empty(); }, kEngineStartMs);
}

// Asks politely first and kills only after ten seconds. Without an engine it does nothing, so a
// second call is harmless.
void EngineFixture::Stop() {
    if (!engine_) return;
    if (engine_->state() != QProcess::NotRunning) {
        engine_->terminate();
        if (!engine_->waitForFinished(10000)) {
            engine_->kill();
            engine_->waitForFinished(5000);
        }
    }
    engine_.reset();
}

std::string EngineFixture::ReadIni() const {
    std::ifstream in(IniPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

QString EngineFixture::ArtefactDir() const {
    // Kept after the test (the temporary program directory is not) so a reviewer can look.
    QString dir = QDir::tempPath() + "/qorvane-console-screenshots";
    QDir().mkpath(dir);
    return dir;
}

// /bin/true succeeds and prints nothing, so neither Dial command has any effect on the machine.
IniSections HttpOnlyEngineIni(int httpPort) {
    return IniSections{{"Port", {{"HTTP", std::to_string(httpPort)}}},
                       {"System",
                        {{"StartSocks", "0"},
                         {"StartFtp", "0"},
                         {"StartTelnet", "0"},
                         {"StartNews", "0"},
                         {"StartMail", "0"},
                         {"StartDNS", "-1"},
                         {"StartMap", "0"},
                         {"CloseConfirm", "0"},
                         {"AutoDetect", "0"},
                         {"LocalIP", "127.0.0.1;"}}},
                       {"Dial", {{"StatusCommand", "/bin/true"}, {"ListCommand", "/bin/true"}}}};
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A failed QVERIFY returns from this helper only; the test is marked as failed but its caller
// carries on.
void Save(QWidget* widget, const QString& dir, const QString& name) {
    QVERIFY(widget->grab().save(dir + "/" + name));
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning, so the port is not reserved for the caller.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool Listens(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The predicate is tested before the clock, so a condition already true passes even with a limit
// of 0. qWait keeps the event loop running, which timers and queued signals need. With a limit of
// 50 and a quick predicate, the tests fall near 0, 20, 40 and 60 ms, then it gives up.
bool WaitFor(const std::function<bool()>& predicate, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > limitMs) return false;
        QTest::qWait(20);
    }
    return true;
}

struct ModalHandler::State {
    QTimer timer;
    // QPointer turns null when the widget is destroyed, so a new dialog at the same address still
    // counts as new.
    QPointer<QWidget> last;
};

ModalHandler::ModalHandler(std::function<void(QWidget*)> handler) : state_(std::make_unique<State>()) {
    // Polling works while a dialog's exec() blocks the test, because its nested event loop still
    // fires timers.
    QObject::connect(&state_->timer, &QTimer::timeout, [this, handler] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == state_->last) return;
        // Stored before the call, since the handler may close and delete the dialog.
        state_->last = modal;
        handler(modal);
    });
    state_->timer.start(30);
}

// Defaulted here because unique_ptr needs the complete State to delete it.
ModalHandler::~ModalHandler() = default;
