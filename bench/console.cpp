// The desktop console's one-second tick against a live engine: `qorvane -service` in a
// temporary program directory with 500 client connections held open on its HTTP port. Each
// tick is what the window's timer does: the three channel queries (sessions, users, traffic)
// and the window's update (counts, chart, clock, tray). The baseline is the queries alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "bench_net.h"
#include "config/settings.h"
#include "console/engine_link.h"
#include "console/main_window.h"
#include "host/console_endpoint.h"
#include "host/console_session.h"
#include "host/console_ui.h"
#include "platform/program_dir.h"

namespace {

using bench::Connect;
using bench::FreePort;

using Clock = std::chrono::steady_clock;
constexpr int kTicks = 1000;
constexpr int kSessions = 500;

// Stands in for the user interface that the session requires: it grants the login at once and
// shows nothing, so the benchmark runs unattended.
class QuietUi : public ConsoleUi {
public:
    bool RequireLogin() override { return true; }
    int Run() override { return 0; }
    void RequestClose() override {}
    void ShowNotice(const std::string&) override {}
};

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    // Must happen before the QApplication is constructed, as that is where Qt chooses its
    // platform. A value already set is respected, so the window can be watched on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Removes the directory when main returns. It is declared before the engine process and the
    // session, so it is destroyed after both.
    QTemporaryDir dir;
    const QString home = dir.path() + "/home", run = dir.path() + "/run";
    QDir().mkpath(home);
    QDir().mkpath(run);
    const int port = FreePort();
    // Written and closed within this statement, before the engine starts. HTTP gets the free port.
    std::ofstream(home.toStdString() + "/Qorvane.ini")
        << "[Port]\r\nHTTP=" << port << "\r\n[System]\r\nStartSocks=0\r\nStartFtp=0\r\nStartTelnet=0\r\n"
        << "StartNews=0\r\nStartMail=0\r\nStartDNS=-1\r\nStartMap=0\r\n";
    // Set in this process because QProcess passes its environment on; both variables must be in
    // place before the start below.
    qputenv("QORVANE_HOME", home.toUtf8());
    qputenv("QORVANE_RUNTIME_DIR", run.toUtf8());
    // Gives this process the same program directory as the engine, before the settings are loaded.
    SetProgramDirectory(home.toStdString());
    gSettings.Load();

    QProcess engine;
    engine.start(QCoreApplication::applicationDirPath() + "/qorvane", {"-service"});
    // Waits up to about 10 seconds for the engine to appear. Running out of time is not reported
    // here; the session then fails to open below.
    for (int i = 0; i < 200 && FindEngineDirectory().empty(); ++i) QThread::msleep(50);
    QuietUi ui;
    ConsoleSession session(ui, run.toStdString());
    if (!session.Open()) {
        std::fprintf(stderr, "bench console: the engine did not start\n");
        return 1;
    }
    std::vector<int> clients;
    // A failed connection is skipped, so there may be fewer than 500; later steps use the real
    // number.
    for (int i = 0; i < kSessions; ++i)
        if (int fd = Connect(port); fd >= 0) clients.push_back(fd);
    EngineLink link(&session);
    // Gives the engine up to about 5 seconds to count all the connections, so that the ticks run
    // under the full load. The first printed line shows whether it got there.
    for (int i = 0; i < 100 && link.Sample(true, false).sessions < static_cast<int>(clients.size()); ++i)
        QThread::msleep(50);

    MainWindowHost host{[] { return true; }, [] {}, [] {}};
    MainWindow window(&session, host);
    window.show();
    // Handles the events of the first showing now, so that they do not fall into the first tick.
    QCoreApplication::processEvents();

    std::vector<double> queries, ticks;
    int sessions = 0;
    for (int i = 0; i < kTicks; ++i) {
        // Both times start here: the queries end at sampled, the tick at end. The tick thus
        // contains its baseline, and the difference is the window's share.
        auto begin = Clock::now();
        TickSample sample = link.Sample(true, false);
        auto sampled = Clock::now();
        window.ApplySample(sample);
        // Runs the repaints that the update has queued; otherwise their cost would be missing from
        // the tick.
        QCoreApplication::processEvents();
        auto end = Clock::now();
        queries.push_back(Micros(sampled - begin));
        ticks.push_back(Micros(end - begin));
        sessions = sample.sessions;
    }
    auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return sum / v.size();
    };
    // Sorting is needed for the positions below: index 500 is the median of 1,000 ticks and index
    // 990 the 99th percentile. The means do not depend on the order.
    std::sort(ticks.begin(), ticks.end());
    std::printf("sessions seen by the engine: %d of %zu connections\n", sessions, clients.size());
    std::printf("baseline (queries alone) us: %.1f\n", mean(queries));
    std::printf("tick median us: %.1f, p99 us: %.1f\n", ticks[ticks.size() / 2], ticks[ticks.size() * 99 / 100]);
    // A ratio of 1.5 means that the window adds half the time of the queries on top of them.
    std::printf("ratio tick/queries: %.2f\n", mean(ticks) / mean(queries));
    std::printf("console tick us: %.1f\n", mean(ticks));
    for (int fd : clients) close(fd);
    session.Close();
    engine.terminate();
    // Waits up to 10 seconds for the engine to end; if it is still running after that, the
    // destructor of QProcess kills it.
    engine.waitForFinished(10000);
    return 0;
}
