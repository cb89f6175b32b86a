/*
 * Takes one update from the published version text to the installed release. RunUpdateCheck
 * fetches the version file, compares versions, downloads the release with its signature, verifies
 * it, asks the user and only then installs. A failed download of the version file or the release
 * ends the run quietly, while a failed signature or installation is told to the user. Questions,
 * progress and messages go through the callbacks in UpdateRun, so nothing here talks to the user
 * directly.
 */
#include "update/update_check.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "config/profile_file.h"
#include "platform/file_io.h"
#include "update/download.h"
#include "update/release_install.h"
#include "update/release_signature.h"

extern char** environ;

namespace {

DownloadOptions OptionsFor(const UpdateSettings& settings, int64_t limit) {
    DownloadOptions options;
    options.caFile = settings.caFile;
    options.allowHttp = settings.allowHttp;
    options.sizeLimit = limit;
    return options;
}

// "/opt/app/unins000" gives "/opt/app", "/unins000" gives "/" and a bare name gives ".".
std::string Directory(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Question(const std::string& product, const std::string& version) {
    return "Find a new version of " + product + " " + version + ". Do you want to install?";
}

}  // namespace

bool FetchVersionFile(const std::string& address, const std::string& tempDirectory, const UpdateSettings& settings,
                      std::string& version, std::string& download) {
    std::string name = DownloadFileName(address);
    // An address that yields no file name still needs a place in the temporary folder.
    if (name.empty()) name = "version.ini";
    std::string path = tempDirectory + "/" + name;
    if (!DownloadToFile(address, path, OptionsFor(settings, kVersionFileLimit))) return false;
    std::string text;
    ReadRegularFile(path, kVersionFileLimit, text);
    ProfileFile file;
    file.Parse(text);
    version = file.GetString("config", "version", "", kVersionTextCapacity);
    download = file.GetString("config", "download", "", kVersionTextCapacity);
    return true;
}

// dpkg-query -S exits with 0 when a package owns the path; only that status counts, so its output
// is thrown away.
bool IsPackagedInstallation(const std::string& directory) {
    std::string program = directory + "/qorvane";
    const char* argv[] = {"dpkg-query", "-S", program.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int started = posix_spawnp(&child, "dpkg-query", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;  // no dpkg: not a package installation
    int status = 0;
    // A signal can interrupt the wait; without the retry status would not hold the child's result.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

UpdateResult RunUpdateCheck(const UpdateRun& run) {
    const UpdateArguments& a = run.arguments;
    DownloadOptions probe = OptionsFor(run.settings, 0);
    // Checked before any download so that the user hears the reason; a failed fetch of the version
    // file ends without one.
    if (!AddressAllowed(a.remoteUrl, probe) && a.remoteUrl.rfind("http://", 0) == 0) {
        run.tell("Refusing the unencrypted address " + a.remoteUrl +
                 " (set AllowHttp=1 in the [Update] section of Qorvane.ini to allow it).");
        return kUpdateFailed;
    }
    std::string version, download;
    if (!FetchVersionFile(a.remoteUrl, run.tempDirectory, run.settings, version, download)) return kUpdateQuietEnd;
    // Compared as text, not by order: "1.2" and "1.2.0" count as different.
    if (version == a.localVersion) return kUpdateNothingToDo;

    // An empty packaged callback skips the check. It comes before the release download, because a
    // packaged copy gets no release from here.
    if (run.packaged && run.packaged(run.workDirectory)) {
        run.tell(a.productName + " " + version +
                 " is available. This copy was installed from a system package: update it with the "
                 "package manager (for example: apt-get install --only-upgrade qorvane).");
        return kUpdateNothingToDo;
    }

    std::string name = DownloadFileName(download);
    if (name.empty()) return kUpdateQuietEnd;
    std::string release = run.tempDirectory + "/" + name;
    std::string signature = release + ".sig";
    // Only the release reports progress; the version file and the signature are fetched without
    // it.
    DownloadOptions options = OptionsFor(run.settings, kReleaseLimit);
    options.progress = run.progress;
    if (!DownloadToFile(download, release, options)) return kUpdateQuietEnd;

    // The signature is checked before the user is asked, so that nobody is offered a release
    // that would then be thrown away.
    bool signedRelease = DownloadToFile(download + ".sig", signature, OptionsFor(run.settings, 1024)) &&
                         VerifyReleaseSignature(release, signature, run.settings.publicKeyFile);
    if (!signedRelease) {
        unlink(release.c_str());
        unlink(signature.c_str());
        run.tell("The download of " + a.productName + " " + version +
                 " does not carry a valid signature of the publisher; it was deleted and nothing was installed.");
        return kUpdateFailed;
    }
    if (!run.ask(Question(a.productName, version))) return kUpdateNothingToDo;

    // With "/opt/app/unins000" as uninstaller the release goes to "/opt/app", whatever the work
    // directory is.
    std::string target = a.uninstaller.empty() ? run.workDirectory : Directory(a.uninstaller);
    std::string error;
    if (!InstallRelease(release, target, error)) {
        run.tell("Nothing was installed: " + error + ".");
        return kUpdateFailed;
    }
    // Success is told only for /Silent=0; the default of 1 installs without a closing message.
    if (a.silent == 0) run.tell(a.productName + " " + version + " is installed in " + target + ".");
    return kUpdateNothingToDo;
}
