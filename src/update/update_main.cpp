// qorvane-update: compares the installed version with the published one and installs a newer
// signed release when the user agrees.
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/program_dir.h"
#include "update/private_temp_dir.h"
#include "update/update_args.h"
#include "update/update_check.h"
#include "update/update_settings.h"

extern char** environ;

namespace {

struct DirCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};

constexpr const char* kCopyName = "qorvane-update";

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path ending in "/" gives an empty name, so main strips trailing slashes from the work
// directory first.
std::string LastComponent(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies the running executable into the private temporary folder (replacing an older copy in
// one rename) and turns this process into that copy, so that an installation may replace the
// installed updater while the copy works. Returns only on failure.
int RunFromTemporaryCopy(const std::string& executable, const std::string& tempDirectory,
                         const std::string& ownDirectory, int argc, char** argv) {
    std::string content;
    if (!ReadRegularFile(executable, 256 * 1024 * 1024, content)) return 1;
    std::string copy = tempDirectory + "/" + kCopyName;
    // execv needs the execute bit, so the mode is set once more and a failure ends the start.
    if (!ReplaceFileAtomically(copy, content, 0700) || chmod(copy.c_str(), 0700) != 0) return 1;
    // /WorkPath= stands before the caller's own arguments: the later of two wins, so a path given
    // by the caller still overrides this one.
    std::vector<std::string> arguments = {copy, "/WorkPath=" + ownDirectory};
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    std::vector<char*> pointers;
    // The pointers are taken only once arguments is complete, because growing the vector could
    // move the strings and leave them dangling.
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    // A successful execv does not return. Descriptors without close-on-exec stay open across it,
    // so the number in /ProgressHwnd= still means the same channel in the copy.
    execv(copy.c_str(), pointers.data());
    std::fprintf(stderr, "qorvane-update: cannot start %s: %s\n", copy.c_str(), std::strerror(errno));
    return 1;
}

// The first "unins*" file of the work directory, by name.
std::string FindUninstaller(const std::string& workDirectory) {
    std::vector<std::string> found;
    std::unique_ptr<DIR, DirCloser> directory(opendir(workDirectory.c_str()));
    if (!directory) return {};
    while (dirent* entry = readdir(directory.get())) {
        std::string name = entry->d_name;
        if (name.rfind("unins", 0) == 0 && IsRegularFile(workDirectory + "/" + name)) found.push_back(name);
    }
    if (found.empty()) return {};
    // readdir gives no fixed order; sorting makes "unins000" win over "unins001" every time.
    std::sort(found.begin(), found.end());
    return workDirectory + "/" + found.front();
}

// Runs program with the question; its exit status 0 means yes.
bool AskWithProgram(const std::string& program, const std::string& question) {
    // No shell is involved, so spaces and quotes in the question reach the program as one
    // argument.
    const char* argv[] = {program.c_str(), question.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A program that was killed by a signal did not exit normally and counts as no.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool AskOnTerminal(const std::string& question) {
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    char answer[64] = {};
    // End of input counts as no, and so does a bare Enter, since only the first character is
    // looked at.
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
    return answer[0] == 'y' || answer[0] == 'Y';
}

// Picks the way to ask at the time of the question: consent given in advance, then the dialog
// program if a display and an executable qorvane-ask exist, then the terminal. With none of these
// the answer is no. The lambda holds copies of both parameters, so it can outlive this call.
std::function<bool(const std::string&)> MakeAsker(const UpdateArguments& arguments, const std::string& workDirectory) {
    return [=](const std::string& question) {
        if (arguments.assumeYes) return true;
        std::string dialog = workDirectory + "/qorvane-ask";
        bool display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
        if (display && access(dialog.c_str(), X_OK) == 0) return AskWithProgram(dialog, question);
        if (isatty(STDIN_FILENO)) return AskOnTerminal(question);
        std::fprintf(stderr, "%s\nqorvane-update: no terminal to answer on; run with --yes to install.\n",
                     question.c_str());
        return false;
    };
}

void WriteLine(int fd, const std::string& line) {
    std::string text = line + "\n";
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
}

// Progress lines for the caller's channel ("range 0 100", then "position N"), and a bar on a
// terminal.
std::function<void(int64_t, int64_t)> MakeProgress(int channel) {
    bool terminal = isatty(STDERR_FILENO) != 0;
    if (channel > 0) WriteLine(channel, "range 0 100"), WriteLine(channel, "position 0");
    // Shared by all copies of the returned function, and changeable although the lambda is const.
    // Starting at -1 lets the first call through even at 0 percent.
    auto last = std::make_shared<int>(-1);
    return [=](int64_t received, int64_t total) {
        // An unknown total stays at 0 percent; 50 of 200 bytes gives 25.
        int percent = total > 0 ? static_cast<int>(received * 100 / total) : 0;
        if (percent == *last) return;
        *last = percent;
        if (channel > 0) WriteLine(channel, "position " + std::to_string(percent));
        if (terminal) {
            // One "#" for every 4 percent: 50 gives 12 of them, and the resize fills up to 25 with
            // dots.
            std::string bar(static_cast<std::size_t>(percent / 4), '#');
            bar.resize(25, '.');
            std::fprintf(stderr, "\r[%s] %3d%%%s", bar.c_str(), percent, percent == 100 ? "\n" : "");
        }
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fprintf(stderr, "Windows sockets initialization failed.\n");
        return 1;
    }
    std::vector<std::string> raw(argv + 1, argv + argc);
    UpdateArguments arguments = ParseUpdateArguments(raw);

    std::string executable = ExecutablePath();
    std::string ownDirectory = DirectoryOf(executable);
    std::string tempDirectory = PrivateTempDirectory();
    if (tempDirectory.empty()) {
        std::fprintf(stderr, "qorvane-update: no private temporary folder can be made.\n");
        return 1;
    }
    // The copy started here finds its own directory equal to the temporary one and carries on,
    // which ends the chain after one restart.
    if (ownDirectory != tempDirectory)
        return RunFromTemporaryCopy(executable, tempDirectory, ownDirectory, argc, argv);

    UpdateRun run;
    run.workDirectory = arguments.workPath.empty() ? ownDirectory : arguments.workPath;
    while (run.workDirectory.size() > 1 && run.workDirectory.back() == '/') run.workDirectory.pop_back();
    run.tempDirectory = tempDirectory;
    run.settings = LoadUpdateSettings(run.workDirectory);
    // Order matters: the name comes from the trimmed work directory, and the default address needs
    // both the name and the loaded settings.
    if (arguments.productName.empty()) arguments.productName = LastComponent(run.workDirectory);
    if (arguments.remoteUrl.empty())
        arguments.remoteUrl = DefaultVersionFileAddress(run.settings, arguments.productName);
    if (arguments.uninstaller.empty()) arguments.uninstaller = FindUninstaller(run.workDirectory);
    run.arguments = arguments;
    run.ask = MakeAsker(arguments, run.workDirectory);
    run.progress = MakeProgress(arguments.progressChannel);
    run.tell = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    run.packaged = IsPackagedInstallation;
    // The UpdateResult becomes the exit status: 0, 1 or 2.
    int result = RunUpdateCheck(run);
    curl_global_cleanup();
    return result;
}
