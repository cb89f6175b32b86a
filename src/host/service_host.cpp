// Writing, enabling and removing the systemd unit.
#include "host/service_host.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "config/profile_file.h"
#include "config/settings.h"
#include "platform/file_io.h"
#include "platform/program_dir.h"
#include "platform/service_manager.h"

namespace {

// A value in a unit file: quoted, with backslash, quote and the specifier sign escaped.
std::string UnitQuote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

std::string UnitPath() { return UnitDirectory(UsesUserUnit()) + "/" + kUnitName; }

}  // namespace

bool UsesUserUnit() { return ::geteuid() != 0; }

std::string ServiceUnitText(const std::string& executable, const std::string& programDir, bool userUnit) {
    if (executable.find_first_of("\r\n") != std::string::npos ||
        programDir.find_first_of("\r\n") != std::string::npos)
        return {};
    std::string unit;
    unit += "[Unit]\n";
    unit += "Description=Qorvane proxy server\n";
    if (!userUnit) unit += "Wants=network-online.target\nAfter=network-online.target\n";
    unit += "\n[Service]\n";
    // The engine tells systemd when the console channel listens and the services have started.
    unit += "Type=notify\n";
    unit += "NotifyAccess=main\n";
    unit += "ExecStart=" + UnitQuote(executable) + " -service\n";
    unit += "Environment=" + UnitQuote("QORVANE_HOME=" + programDir) + "\n";
    // The console channel's sockets; $RUNTIME_DIRECTORY tells the engine where it is.
    unit += "RuntimeDirectory=qorvane\n";
    unit += "RuntimeDirectoryMode=0700\n";
    unit += "TimeoutStopSec=30\n";
    unit += "Restart=on-failure\n";
    unit += "\n[Install]\n";
    unit += std::string("WantedBy=") + (userUnit ? "default.target" : "multi-user.target") + "\n";
    return unit;
}

void WriteNTService(int value) {
    WriteProfileString(Settings::IniPath(), "System", "NTService", std::to_string(value));
    gSettings.NTService = value;
}

bool UninstallService(bool pause) {
    const bool user = UsesUserUnit();
    // systemctl stop returns when the service has stopped (or was not there).
    if (RunSystemctl({"stop", kUnitName}, user) < 0) return false;
    RunSystemctl({"disable", kUnitName}, user);
    std::error_code ignored;
    std::filesystem::remove(UnitPath(), ignored);
    RunSystemctl({"daemon-reload"}, user);
    if (pause) std::this_thread::sleep_for(std::chrono::seconds(1));
    return true;
}

bool InstallService() {
    UninstallService(false);
    const bool user = UsesUserUnit();
    std::string text = ServiceUnitText(ExecutablePath(), ProgramDirectory(), user);
    if (text.empty()) {
        std::fprintf(stderr, "qorvane: the program's path cannot be written into a unit file\n");
        return false;
    }
    std::error_code ignored;
    std::filesystem::create_directories(UnitDirectory(user), ignored);
    if (!ReplaceFileAtomically(UnitPath(), text, 0644)) {
        std::fprintf(stderr, "qorvane: cannot write %s\n", UnitPath().c_str());
        return false;
    }
    // Without a running systemd (a container, an image being built) the reload fails and the
    // enable still links the unit for the next boot.
    RunSystemctl({"daemon-reload"}, user);
    std::string output;
    if (RunSystemctl({"enable", kUnitName}, user, &output) != 0) {
        std::fprintf(stderr, "qorvane: systemctl enable %s failed: %s", kUnitName, output.c_str());
        return false;
    }
    return true;
}

bool StartServiceAndWait() {
    // With Type=notify, systemctl start returns once the engine has said it is ready.
    return RunSystemctl({"start", kUnitName}, UsesUserUnit()) == 0;
}
