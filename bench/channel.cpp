// Round trips of a small query (the session count) over the console-to-engine channel: the
// engine endpoint and its dispatcher, a console endpoint, both in this process over the real
// Unix-domain sockets. The baseline is a bare socketpair echo of the same sizes, so the ratio
// shows what the endpoint's framing, polling and dispatch add.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/channel_dispatch.h"
#include "host/console_endpoint.h"
#include "host/engine_endpoint.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 20000;
// Rounds run before the measured ones and left out of the samples, in both the baseline and the
// channel.
constexpr int kWarmUp = 500;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
    double mean, median, p99;
};

// Sorts the caller's vector in place and reads the figures by position: of 20,000 samples the
// median is index 10000 and the 99th percentile index 19800. The vector must not be empty.
Figures Summarise(std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples) sum += s;
    return {sum / samples.size(), samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Sends 8 octets and waits for 4, over and over, against a thread at the other end of the pair.
// Only the sockets and the thread switches cost time here.
Figures Baseline() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::exit(1);
    std::thread echo([fd = fds[1]] {
        char buffer[8];
        for (;;) {
            // MSG_WAITALL holds the call until all 8 octets are there. Closing the other end makes
            // it return 0, which ends the thread.
            ssize_t n = recv(fd, buffer, sizeof buffer, MSG_WAITALL);
            if (n != 8) return;
            send(fd, buffer, 4, MSG_NOSIGNAL);
        }
    });
    std::vector<double> samples;
    // The echo thread checks the length alone, so the contents have no effect on the baseline.
    char header[8] = {11, 0, 0, 0, 0, 0, 0, 0};
    char reply[4];
    for (int i = 0; i < kRounds + kWarmUp; ++i) {
        auto begin = Clock::now();
        send(fds[0], header, sizeof header, MSG_NOSIGNAL);
        recv(fds[0], reply, sizeof reply, MSG_WAITALL);
        if (i >= kWarmUp) samples.push_back(Micros(Clock::now() - begin));
    }
    // The order matters: this close ends the echo thread, without it the join would wait for ever.
    // The thread's own end is closed only after the join, when nothing uses it any more.
    close(fds[0]);
    echo.join();
    close(fds[1]);
    return Summarise(samples);
}

Figures Channel(const std::string& dir) {
    // The engine side has to be open before the console side, which connects to it through the
    // same directory.
    if (!EngineEndpoint::Instance().Open(dir, static_cast<gid_t>(-1), DispatchConsoleRequest)) {
        std::fprintf(stderr, "cannot open the engine endpoint in %s\n", dir.c_str());
        std::exit(1);
    }
    ConsoleEndpoint console;
    if (!console.Open(dir, nullptr)) std::exit(1);
    std::vector<double> samples;
    for (int i = 0; i < kRounds + kWarmUp; ++i) {
        auto begin = Clock::now();
        // One request at a time: the next one starts only after this call has returned, so the
        // samples are latencies and say nothing about parallel load.
        console.Request(kSessionCount, nullptr, 0, true);
        if (i >= kWarmUp) samples.push_back(Micros(Clock::now() - begin));
    }
    // Closed in the reverse order of opening, the console first.
    console.Close();
    EngineEndpoint::Instance().Close();
    return Summarise(samples);
}

}  // namespace

int main() {
    char pattern[] = "/tmp/qv-bench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) return 1;
    // Finished, with its thread joined, before the endpoints start, so the two measurements do not
    // compete for the processor.
    Figures base = Baseline();
    Figures channel = Channel(dir);
    rmdir(dir);
    std::printf("socketpair echo  us: mean %.2f median %.2f p99 %.2f\n", base.mean, base.median, base.p99);
    std::printf("channel request  us: mean %.2f median %.2f p99 %.2f (%.2fx the bare echo)\n", channel.mean,
                channel.median, channel.p99, channel.mean / base.mean);
    std::printf("channel rtt us: %.2f\n", channel.mean);
    return 0;
}
