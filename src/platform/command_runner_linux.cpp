// posix_spawn with pipes for input and output, bounded by a time limit.
#include "platform/command_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

// Runs a program directly, feeds it text through one pipe and collects its output and errors
// through another, all under one deadline. RunCommand spawns the child, closes the child's pipe
// ends on its own side, writes the input, reads until the output closes or time runs out, and then
// reaps the child. CommandWords can prepare the argument vector from a command text. Nothing is
// kept between calls.
extern char** environ;

namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;

long NowMs() {
    timespec t{};
    // The monotonic clock does not jump when the system time is set, so a deadline keeps its
    // length.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

struct Pipe {
    int fds[2] = {-1, -1};
    // With O_CLOEXEC the child keeps only the copies made by dup2. Otherwise it would hold the
    // write end of its own input and never see the end of file.
    bool Open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
    void CloseEnd(int i) {
        if (fds[i] >= 0) ::close(fds[i]);
        // The -1 lets the destructor run after an explicit close without closing a descriptor
        // number that may since belong to something else.
        fds[i] = -1;
    }
    ~Pipe() {
        CloseEnd(0);
        CloseEnd(1);
    }
};

}  // namespace

std::vector<std::string> CommandWords(const std::string& text,
                                      const std::vector<std::pair<std::string, std::string>>& placeholders) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    // Splitting comes before replacing, so a value with blanks stays one argument: "tool add
    // {entry}" with "my key" gives three words.
    while (in >> word) {
        for (const auto& [key, value] : placeholders) {
            if (word == key) {
                word = value;
                break;
            }
        }
        words.push_back(word);
    }
    return words;
}

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input, int timeoutMs) {
    CommandResult result;
    if (argv.empty()) return result;
    Pipe in, out;
    if (!in.Open() || !out.Open()) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);  // the child does not inherit our blocked signals
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
    // child.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    in.CloseEnd(0);
    // While this side held the write end, reading the output would never reach end of file.
    out.CloseEnd(1);
    // posix_spawnp returns the error number itself; started stays false.
    if (spawned != 0) return result;
    result.started = true;

    // The input is small (a password line): it fits the pipe buffer, so one write does.
    ::fcntl(in.fds[1], F_SETFL, O_NONBLOCK);
    if (!input.empty()) (void)!::write(in.fds[1], input.data(), input.size());
    // Closing the write end is what gives the child its end of file.
    in.CloseEnd(1);

    long deadline = NowMs() + timeoutMs;
    bool killed = false;
    char buffer[4096];
    for (;;) {
        long left = deadline - NowMs();
        // Checked on every pass, so a child that keeps writing is stopped as well as a silent one.
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{out.fds[0], POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        // A time-out goes back to the top, where the deadline check kills the child.
        if (n <= 0) continue;
        ssize_t got = ::read(out.fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Output past the limit is still read but dropped, since a full pipe would block the
        // child. With 65000 octets held and 4096 read, 536 are added.
        if (result.output.size() < kMaxOutput)
            result.output.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(got),
                                                               kMaxOutput - result.output.size()));
    }
    // The output is closed: the child is ending (or was killed). Its exit is waited for within
    // the same limit, then it is killed.
    int status = 0;
    for (;;) {
        // WNOHANG keeps the wait from blocking, so the deadline still holds for a child that
        // closed its output but runs on. After a kill the loop continues until the child is
        // reaped.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (NowMs() >= deadline && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        ::usleep(5000);
    }
    // A child killed here or ended by a signal keeps the exit status -1.
    if (!killed && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    return result;
}
