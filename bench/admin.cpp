// The web administration's list page with 1,000 accounts, as the administrator sees it: the
// built program in -service mode in a temporary program directory, asked over loopback for
// GET /account again and again (one connection each, as browsers do with this service). The
// baseline in the same run is GET / (the same login and connection, answered with the redirect),
// and the page is also built in this process alone to show what the renderer costs.
//
//   bench_admin [pages, default 300]
//
// The last line is "admin page ms: X" (the median time of one page, connect to close).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_net.h"
#include "accounts/account.h"
#include "config/password_scramble.h"
#include "runtime/listening_service.h"
#include "web/admin_page.h"

namespace {

using bench::Connect;
using bench::FreePort;

// WriteAccounts and RenderMs both build this many accounts, so the served page and the renderer
// alone work on lists of equal length. The size check in main assumes 1,000 as well.
constexpr int kAccounts = 1000;
constexpr const char* kPassword = "bench-admin-pw";

// Milliseconds on the steady clock, which has an arbitrary origin: only the difference between two
// readings means anything, and setting the system time does not disturb it.
double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// One request on its own connection; the answer up to the close.
std::string Exchange(int port, const std::string& request) {
    // Stays empty when the connection or the send fails, which a caller sees as an answer of 0
    // bytes.
    std::string answer;
    int fd = Connect(port);
    if (fd < 0) return answer;
    // A short send counts as a failure and nothing is read. After a full one the loop reads until
    // recv returns 0 or an error, so the service has to close the connection to end the exchange;
    // the close is therefore part of the measured time.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// Four digits with leading zeros: 7 gives "user0007" and 1000 gives "user1000".
std::string UserName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "user%04d", i);
    return name;
}

// Writes the account file in the ini form the program reads at its start, one section per account.
// Sections count from 1 to UserCount without gaps.
void WriteAccounts(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "[System]\r\nUserCount=" << kAccounts << "\r\nAuthModel=1\r\nAuthType=2\r\nWebFilterCount=0\r\n"
        << "TimeScheduleCount=0\r\n";
    for (int i = 1; i <= kAccounts; ++i) {
        char section[16];
        // Section numbers have at least three digits: User001, User099, User1000.
        std::snprintf(section, sizeof section, i < 1000 ? "User%03d" : "User%d", i);
        out << "[" << section << "]\r\nUserName=" << UserName(i) << "\r\nPassword=" << ScramblePassword("pw" + UserName(i))
            << "\r\nMACAddress=\r\nIPAddressLow=10.0." << i / 250 << "." << i % 250 + 1 << "\r\nIPAddressHigh=10.0."
            << i / 250 << "." << i % 250 + 1 << "\r\nServiceMask=254\r\nMaxConn=" << (i % 7 == 0 ? -1 : i % 20)
            << "\r\nBandWidth=-1\r\nWebFilter=-1\r\nTimeSchedule=-1\r\nEnableUserPassword=1\r\nEnableIPAddress=1\r\n"
            << "EnableMACAddress=0\r\nEnable=1\r\nBelongsGroup=0\r\nBelongsGroupName=\r\nIsGroup=0\r\nAutoDisable=0\r\n"
            << "DisableDateTime=2030-01-01 00:00:00\r\n";
    }
}

struct Figures {
    double median = 0, mean = 0, p95 = 0, best = 0;
};

// Sends the same request count times, one after the other, and times each exchange from before the
// connect to after the close. count must be at least 1, because the figures index into the sorted
// times. bytes is left with the size of the last answer only; a failed last exchange leaves 0
// there.
Figures Measure(int port, const std::string& request, int count, std::size_t& bytes) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        double start = NowMs();
        std::string answer = Exchange(port, request);
        times.push_back(NowMs() - start);
        bytes = answer.size();
    }
    // The median, the 95th percentile and the best time are all read by position, so the times
    // must be in ascending order first.
    std::sort(times.begin(), times.end());
    Figures f;
    // With an even count this is the upper of the two middle values: index 150 of 300.
    f.median = times[times.size() / 2];
    // For 300 times this is index 285, so 14 exchanges took at least as long.
    f.p95 = times[std::min(times.size() - 1, times.size() * 95 / 100)];
    f.best = times.front();
    for (double t : times) f.mean += t / static_cast<double>(times.size());
    return f;
}

// Reports no connections and no traffic for each account, so RenderMs needs neither an engine nor
// live sessions.
class NoFigures : public AccountFigures {
  public:
    int ActiveConnections(const char*) override { return 0; }
    int64_t TakeTrafficDelta(const char*) override { return 0; }
};

// The renderer alone, on the same 1,000 accounts.
double RenderMs(const std::string& templateText, int rounds) {
    // The parentheses value-initialise the records; only the name and the date are filled in
    // below, the rest keeps its initial values.
    std::vector<Account> accounts(kAccounts);
    for (int i = 0; i < kAccounts; ++i) {
        // Index 0 holds user0001, the same numbering as in the account file.
        std::snprintf(accounts[static_cast<std::size_t>(i)].UserName, kUserNameSize, "%s", UserName(i + 1).c_str());
        std::snprintf(accounts[static_cast<std::size_t>(i)].DisableDateTime, kDateTimeSize, "2030-01-01 00:00:00");
    }
    std::vector<WebFilterRecord> filters;
    std::vector<TimeSchedule> schedules;
    NoFigures figures;
    AccountPageView view{accounts, filters, schedules, true, "admin", std::tm{}, figures};
    std::string page;
    // Any real round is shorter than this start value. The best round is kept rather than the
    // mean, so a first round with cold caches or a busy moment of the machine does not count.
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        double start = NowMs();
        RenderAccountPage(templateText, view, page);
        best = std::min(best, NowMs() - start);
    }
    return best;
}

// QORVANE_BIN takes precedence; otherwise the program is looked for beside this executable. The
// path comes from /proc/self/exe, so the current directory does not matter.
std::string ProgramPath() {
    if (const char* bin = std::getenv("QORVANE_BIN")) return bin;
    return (std::filesystem::canonical("/proc/self/exe").parent_path() / "qorvane").string();
}

}  // namespace

int main(int argc, char** argv) {
    // At least 10 pages are measured. atoi gives 0 for text that is no number, so "abc" ends up as
    // 10, just as "5" does.
    const int pages = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    std::signal(SIGPIPE, SIG_IGN);
    const std::string program = ProgramPath();
    const std::filesystem::path webDir = std::filesystem::path(program).parent_path() / "web";
    // Checked before the temporary directory and the child exist, so this return has nothing to
    // tidy up.
    if (::access(program.c_str(), X_OK) != 0 || !std::filesystem::exists(webDir / "en_acclistadmin.htm")) {
        std::fprintf(stderr, "bench_admin: %s or its web templates are not built\n", program.c_str());
        return 1;
    }
    // mkdtemp replaces the six X in place, which is why this is a writable array and not a pointer
    // to a literal.
    char pattern[] = "/tmp/qorvane-bench-admin-XXXXXX";
    const std::string work = ::mkdtemp(pattern);
    std::filesystem::copy(webDir, work + "/web", std::filesystem::copy_options::recursive);
    const int port = FreePort();
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // whole file is on disk before the child starts. Only the administration is switched on, at
    // the port just picked, and the password is stored scrambled while the requests below send it
    // in plain form under Basic.
    std::ofstream(work + "/Qorvane.ini")
        << "[System]\nStartHttp=0\nStartSocks=0\nStartFTP=0\nStartTelnet=0\nStartNews=0\nStartMail=0\n"
           "StartDNS=-1\nStartMap=0\nStartAdmin=1\nAutoDetect=0\nLocalIP=127.0.0.1\nPassword="
        << ScramblePassword(kPassword) << "\n[Port]\nAdmin=" << port << "\n[Log]\nSaveLogs=0\nLogPath=" << work
        << "/Log\n";
    WriteAccounts(work + "/AccInfo.ini");

    // Both ini files must be written by now, since the child reads its directory on its own
    // schedule. QORVANE_HOME is set after the fork and so changes only the child's environment.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QORVANE_HOME", work.c_str(), 1);
        // If the log cannot be opened, the child keeps the output streams of the benchmark.
        FILE* log = std::fopen((work + "/qorvane.log").c_str(), "w");
        if (log) {
            ::dup2(fileno(log), 1);
            ::dup2(fileno(log), 2);
        }
        ::execl(program.c_str(), program.c_str(), "-service", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and the stdio buffers
        // copied from the parent, which would otherwise run or be written twice.
        _exit(127);
    }
    bool up = false;
    // Tries for about 10 seconds (400 times 25 ms). A child that failed to start is noticed only
    // through this running out.
    for (int i = 0; i < 400 && !up; ++i) {
        int fd = Connect(port);
        if (fd >= 0) {
            ::close(fd);
            up = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    // Failure is the default; only a list page of plausible size turns it into 0.
    int status = 1;
    if (!up) {
        std::fprintf(stderr, "bench_admin: the program does not listen on %d (see %s/qorvane.log)\n", port,
                     work.c_str());
    } else {
        char credentials[64];
        // User and password joined by a colon, as HTTP Basic wants them. These 20 characters
        // become 28 in Base64, well within the buffer.
        std::snprintf(credentials, sizeof credentials, "admin:%s", kPassword);
        char encoded[128];
        ListeningService::Base64Encode(reinterpret_cast<const unsigned char*>(credentials),
                                       static_cast<int>(std::strlen(credentials)), encoded, sizeof encoded);
        const std::string auth = std::string("Authorization: Basic ") + encoded + "\r\n";
        // The two requests differ in the path alone, so the difference between their times is the
        // cost of the list page.
        const std::string page = "GET /account HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n";
        const std::string root = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n";
        std::size_t pageBytes = 0, rootBytes = 0;
        Measure(port, page, 10, pageBytes);  // warm-up: the account manager has loaded by now
        const Figures base = Measure(port, root, pages, rootBytes);
        const Figures list = Measure(port, page, pages, pageBytes);
        // The renderer gets the same template as the program, whose web directory is a copy of
        // this one.
        std::ifstream in(webDir / "en_acclistadmin.htm", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const double render = RenderMs(text.str(), 20);
        // Expects at least 500 bytes per account. A redirect, a refused login or an empty answer
        // falls below 500,000 bytes and makes the exit status 1, though the figures are still
        // printed.
        if (pageBytes < 1000u * 500u || pageBytes > 100u * 1000u * 1000u) {
            std::fprintf(stderr, "bench_admin: unexpected page of %zu bytes\n", pageBytes);
        } else {
            status = 0;
        }
        std::printf("accounts: %d, pages: %d, page size: %zu bytes\n", kAccounts, pages, pageBytes);
        std::printf("redirect (baseline) ms: median %.3f, mean %.3f, p95 %.3f\n", base.median, base.mean, base.p95);
        std::printf("list page ms: median %.3f, mean %.3f, p95 %.3f, best %.3f\n", list.median, list.mean, list.p95,
                    list.best);
        std::printf("renderer alone ms: %.3f (best of 20)\n", render);
        std::printf("page/redirect: %.1f\n", base.median > 0 ? list.median / base.median : 0.0);
        std::printf("admin page ms: %.2f\n", list.median);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Only after waitpid, so that the program can no longer write into the directory while it is
    // being removed.
    std::filesystem::remove_all(work);
    return status;
}
