// qorvanectl's commands over the console channel.
#include "host/ctl_commands.h"

#include <arpa/inet.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "accounts/client_messages.h"
#include "host/channel_paths.h"
#include "host/console_endpoint.h"
#include "platform/local_socket.h"
#include "platform/runtime_dir.h"

namespace {

// Runs one qorvanectl command per call: parses the arguments, checks them, connects to the engine
// and prints its answer as text or JSON. RunCtl is the way in, and it settles usage errors before
// any connection is tried. Commands other than log connect without an events receiver, so they can
// run beside an attached console; log hands Connect a LogPrinter and needs the single console
// place. A command sent without asking for a reply is followed by a service-list request, whose
// answer shows that the engine got that far.
constexpr const char* kUsage =
    "usage: qorvanectl [--json] [--runtime-dir DIR] COMMAND\n"
    "commands:\n"
    "  status               services and their ports, on-line users, sessions\n"
    "  sessions             clients with their session counts and user names\n"
    "  log -f [--take-over] request-log lines as they arrive (--take-over drops the attached console)\n"
    "  reload               reload the main INI file and the accounts\n"
    "  start | stop         start or stop the proxy engine\n"
    "  kill ADDRESS         end every connection of the client at ADDRESS\n"
    "  message TO TEXT...   show TEXT once to TO (an address, machine or account name) in answer\n"
    "                       to its next web request through the proxy\n"
    "  traffic              have the engine write today's traffic file now\n";

// words[0] is the command and the rest are its arguments; ParseOptions returns true only when
// words is not empty, so words[0] can be read without a check. takeOver has an effect only when
// Connect is given events.
struct Options {
    bool json = false;
    bool follow = false;
    bool takeOver = false;
    std::string dir;
    std::vector<std::string> words;
};

// Options may stand before or after the command. A leading dash marks an option everywhere, so a
// message word such as "-5" is refused unless it is quoted inside a longer argument like "minus
// -5". False makes RunCtl print the usage text, also for --help.
bool ParseOptions(const std::vector<std::string>& args, Options& out) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") {
            out.json = true;
        } else if (a == "-f" || a == "--follow") {
            out.follow = true;
        } else if (a == "--take-over") {
            out.takeOver = true;
        } else if (a == "--runtime-dir") {
            if (++i >= args.size()) return false;
            out.dir = args[i];
        } else if (a == "-h" || a == "--help") {
            return false;
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else {
            out.words.push_back(a);
        }
    }
    return !out.words.empty();
}

// address is in network byte order, as s_addr needs it, so no byte swap happens here. The buffer
// starts zeroed, so a failed conversion would give an empty string.
std::string AddressText(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr ip{};
    ip.s_addr = address;
    ::inet_ntop(AF_INET, &ip, text, sizeof text);
    return text;
}

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "qorvanectl: %s\n", message.c_str());
    return status;
}

// Connects to the engine; the failure's exit status otherwise.
int Connect(const Options& options, ConsoleEndpoint& console, ConsoleEvents* events, std::string& dir) {
    dir = options.dir.empty() ? FindEngineDirectory() : options.dir;
    if (dir.empty())
        return Fail(kCtlNoEngine, "no engine is running (no console channel in " + RuntimeDirectory() +
                                      " or " + SystemRuntimeDirectory() + ")");
    if (events != nullptr && options.takeOver) RequestTakeOver(dir);
    if (console.Open(dir, events)) return kCtlOk;
    // Saved at once, because the probe below makes system calls of its own that can overwrite
    // errno.
    int error = errno;
    // The engine accepts one events connection at a time but several request connections. If
    // opening without events works where opening with them failed, the console place is taken and
    // the engine itself is well.
    if (events != nullptr && ConsoleEndpoint().Open(dir, nullptr))
        return Fail(kCtlConsoleBusy, "another console receives the engine's messages; use --take-over");
    if (error == EACCES || error == EPERM)
        return Fail(kCtlRefused, "access to the engine in " + dir + " denied");
    return Fail(kCtlNoEngine, "no engine answers in " + dir);
}

// Sends a request, then confirms over a round trip that the engine is still there to answer.
bool SendAndConfirm(ConsoleEndpoint& console, std::initializer_list<int> commands) {
    for (int command : commands)
        if (console.Request(command, nullptr, 0, false) != 1) return false;
    // The engine serves the messages of one connection in order and runs each handler before it
    // reads on, so this answer arrives only after the commands above were handled. Their own
    // result is not reported back.
    std::vector<ServiceEntry> services;
    return console.RequestServiceList(services);
}

int Status(const Options& options, ConsoleEndpoint& console, const std::string& dir) {
    std::vector<ServiceEntry> services;
    // The list goes first because its bool tells a silent engine from an answer; the two counts
    // after it are plain numbers, printed as received.
    if (!console.RequestServiceList(services)) return Fail(kCtlRefused, "the engine did not answer");
    int sessions = console.Request(kSessionCount, nullptr, 0, true);
    int users = console.Request(kOnlineUserCount, nullptr, 0, true);
    if (options.json) {
        std::printf("{\"runtime_dir\":%s,\"services\":[", JsonString(dir).c_str());
        for (std::size_t i = 0; i < services.size(); ++i)
            std::printf("%s{\"name\":%s,\"port\":%d,\"running\":%s}", i ? "," : "",
                        JsonString(services[i].name).c_str(), services[i].port,
                        services[i].running ? "true" : "false");
        std::printf("],\"sessions\":%d,\"online_users\":%d}\n", sessions, users);
        return kCtlOk;
    }
    std::printf("Engine: %s\nServices:\n", dir.c_str());
    for (const ServiceEntry& s : services) {
        // A service without a port gets blanks as wide as the port column, so the states stay
        // aligned.
        if (s.port > 0)
            std::printf("  %-13s port %-5d %s\n", s.name.c_str(), s.port, s.running ? "running" : "stopped");
        else
            std::printf("  %-13s            %s\n", s.name.c_str(), s.running ? "running" : "stopped");
    }
    std::printf("Sessions: %d\nOn-line users: %d\n", sessions, users);
    return kCtlOk;
}

int Sessions(const Options& options, ConsoleEndpoint& console) {
    std::vector<uint32_t> addresses;
    std::vector<int> counts;
    std::vector<std::string> names;
    // The three lists run in parallel: index i is the same client in each. With no clients the
    // output is "[]" or the header alone, and the status is still kCtlOk.
    if (!console.RequestClientList(addresses, counts, names))
        return Fail(kCtlRefused, "the engine did not answer");
    if (options.json) {
        std::printf("[");
        for (std::size_t i = 0; i < addresses.size(); ++i)
            std::printf("%s{\"address\":%s,\"sessions\":%d,\"user\":%s}", i ? "," : "",
                        JsonString(AddressText(addresses[i])).c_str(), counts[i],
                        JsonString(names[i]).c_str());
        std::printf("]\n");
        return kCtlOk;
    }
    std::printf("%-15s %8s  %s\n", "ADDRESS", "SESSIONS", "USER");
    for (std::size_t i = 0; i < addresses.size(); ++i)
        std::printf("%-15s %8d  %s\n", AddressText(addresses[i]).c_str(), counts[i], names[i].c_str());
    return kCtlOk;
}

// Set by the signal handler and polled by FollowLog. The handler does nothing else, because
// printing or taking a lock inside a signal handler could deadlock.
std::atomic<bool> gStop{false};
void OnStopSignal(int) { gStop.store(true); }

// Prints the engine's events as they arrive. Both printing callbacks hold lock_ through the flush,
// so two events cannot mix within a line; the flush makes each line reach a pipe at once instead
// of waiting for a full buffer.
class LogPrinter : public ConsoleEvents {
  public:
    explicit LogPrinter(bool json) : json_(json) {}
    void OnLogLine(const std::string& line) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (json_)
            std::printf("{\"type\":\"log\",\"line\":%s}\n", JsonString(line).c_str());
        else
            std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    // Returns 0 straight after printing and asks nobody, so a message box from the engine does not
    // hold up an unattended log.
    int OnShowMessage(const std::string& caption, const std::string& text) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (json_)
            std::printf("{\"type\":\"message\",\"caption\":%s,\"text\":%s}\n", JsonString(caption).c_str(),
                        JsonString(text).c_str());
        else
            std::printf("!! %s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stdout);
        return 0;
    }
    void OnEngineGone() override { gone.store(true); }
    std::atomic<bool> gone{false};

  private:
    bool json_;
    std::mutex lock_;
};

int FollowLog(const Options& options) {
    // Declared before the endpoint and so destroyed after it: the endpoint is given a pointer to
    // this printer.
    LogPrinter printer(options.json);
    ConsoleEndpoint console;
    std::string dir;
    if (int status = Connect(options, console, &printer, dir); status != kCtlOk) return status;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Wakes every 100 ms to look at both flags, so a stop or a lost engine is noticed within about
    // a tenth of a second. A signal that interrupts the sleep only brings the check forward.
    while (!gStop.load() && !printer.gone.load()) {
        struct timespec step {
            0, 100 * 1000 * 1000
        };
        nanosleep(&step, nullptr);
    }
    console.Close();
    // A lost engine counts even if a stop signal came too: the status is kCtlRefused, while a stop
    // by signal alone gives kCtlOk.
    if (printer.gone.load()) return Fail(kCtlRefused, "the engine closed the channel");
    return kCtlOk;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// "message TO TEXT...": the words after the recipient are the text, cut as the console's
// dialog cuts it; the engine refuses a recipient with control characters.
int SendMessage(const Options& options) {
    // RunCtl calls this only with at least two words after the command, so words[1] exists and the
    // text has at least one word.
    const std::string& recipient = options.words[1];
    std::string text;
    // Joins the words with single spaces: "message", "bob", "hi", "there" gives the text "hi
    // there".
    for (std::size_t i = 2; i < options.words.size(); ++i) text += (i > 2 ? " " : "") + options.words[i];
    const bool control = std::any_of(recipient.begin(), recipient.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (control) return Fail(kCtlUsage, "a recipient has no control characters");
    text = CutToChars(text, kClientMessageMaxChars);
    ConsoleEndpoint console;
    std::string dir;
    if (int status = Connect(options, console, nullptr, dir); status != kCtlOk) return status;
    const std::string payload = EncodeClientMessage(recipient, text);
    std::vector<ServiceEntry> services;
    // The message asks for no reply of its own; the service list that follows is the proof that
    // the engine has dealt with it.
    if (console.Request(kSendClientMessage, payload.data(), static_cast<int>(payload.size()), false) != 1 ||
        !console.RequestServiceList(services))
        return Fail(kCtlRefused, "the engine did not answer");
    if (options.json) std::printf("{\"command\":\"message\",\"done\":true}\n");
    return kCtlOk;
}

int RunCtl(const std::vector<std::string>& args) {
    // Without this, writing to a socket whose engine has gone would kill the process instead of
    // returning an error that becomes an exit status.
    signal(SIGPIPE, SIG_IGN);
    Options options;
    if (!ParseOptions(args, options)) {
        std::fputs(kUsage, stderr);
        return kCtlUsage;
    }
    const std::string& command = options.words[0];
    const std::size_t extra = options.words.size() - 1;
    if (command == "log") {
        if (!options.follow || extra != 0) return Fail(kCtlUsage, "log needs -f");
        return FollowLog(options);
    }
    const bool known = command == "status" || command == "sessions" || command == "reload" ||
                       command == "start" || command == "stop" || command == "kill" ||
                       command == "message" || command == "traffic";
    if (!known) {
        std::fputs(kUsage, stderr);
        return kCtlUsage;
    }
    if (command == "message") {
        if (extra < 2) return Fail(kCtlUsage, "message needs a recipient and a text");
        return SendMessage(options);
    }
    // Only kill takes an argument here. "kill" alone fails as true != false and "status x" as
    // false != true; "status x y" passes that comparison and is caught by extra > 1.
    if ((command == "kill") != (extra == 1) || extra > 1) return Fail(kCtlUsage, "wrong number of arguments");
    in_addr killed{};
    if (command == "kill" && ::inet_pton(AF_INET, options.words[1].c_str(), &killed) != 1)
        return Fail(kCtlUsage, "not an IPv4 address: " + options.words[1]);

    ConsoleEndpoint console;
    std::string dir;
    if (int status = Connect(options, console, nullptr, dir); status != kCtlOk) return status;
    if (command == "status") return Status(options, console, dir);
    if (command == "sessions") return Sessions(options, console);
    if (command == "kill") {
        char payload[4];
        std::memcpy(payload, &killed.s_addr, sizeof payload);
        std::vector<ServiceEntry> probe;
        // A count of 0 from the kill could mean no such client or a failed request. An answer
        // before and after it rules out a dead channel, so 0 can be reported as kCtlNotFound.
        if (!console.RequestServiceList(probe)) return Fail(kCtlRefused, "the engine did not answer");
        int count = console.Request(kKillClient, payload, sizeof payload, true);
        if (!console.RequestServiceList(probe)) return Fail(kCtlRefused, "the engine did not answer");
        if (options.json)
            std::printf("{\"address\":%s,\"killed\":%d}\n", JsonString(options.words[1]).c_str(), count);
        else if (count > 0)
            std::printf("%d connection%s of %s ended\n", count, count == 1 ? "" : "s",
                        options.words[1].c_str());
        if (count == 0) return Fail(kCtlNotFound, "no connection from " + options.words[1]);
        return kCtlOk;
    }
    // The last branch is stop: the other known commands were matched here or returned earlier. A
    // new command must get its own branch, or it would stop the engine.
    bool ok = command == "reload"    ? SendAndConfirm(console, {kReloadSettings, kReloadAccounts})
              : command == "start"   ? SendAndConfirm(console, {kEngineStart})
              : command == "traffic" ? SendAndConfirm(console, {kSaveTrafficFile})
                                     : SendAndConfirm(console, {kEngineStop});
    if (!ok) return Fail(kCtlRefused, "the engine did not answer");
    if (options.json) std::printf("{\"command\":%s,\"done\":true}\n", JsonString(command).c_str());
    return kCtlOk;
}
