/*
 * Builds a complete new installation in a sibling directory and exchanges it with the live one.
 * InstallRelease has each archive entry written below an open directory descriptor and collects
 * its name for the manifest; then CarryOverUserFiles moves the user's entries over, and one rename
 * swaps the two directories. The manifest written by this run tells the next one which top-level
 * names belong to the program. When the staged directory is discarded after a failure, files
 * already carried over must be moved back first, or they would be deleted with it.
 */
#include "update/release_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "platform/file_io.h"
#include "runtime/unique_fd.h"
#include "update/release_archive.h"

namespace {

struct DirCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};

// Files of the user's that stay even when a release happens to carry a file of the same name.
const std::set<std::string> kAlwaysKept = {"Qorvane.ini", "AccInfo.ini", "AddMessage.htm", "AutoProxy.pac"};

std::string TopComponent(const std::string& path) { return path.substr(0, path.find('/')); }

// Opens (creating when missing) the directory of each component of relative below root.
UniqueFd OpenDirectoryChain(int root, const std::string& relative) {
    // A duplicate, so the returned descriptor can be closed while root stays open; an empty
    // relative path returns just this.
    UniqueFd current(dup(root));
    std::size_t at = 0;
    while (current.Valid() && at < relative.size()) {
        std::size_t slash = relative.find('/', at);
        if (slash == std::string::npos) slash = relative.size();
        std::string part = relative.substr(at, slash - at);
        at = slash + 1;
        if (mkdirat(current.Get(), part.c_str(), 0755) != 0 && errno != EEXIST) return UniqueFd();
        // One component at a time with O_NOFOLLOW: a symbolic link in the middle of the path fails
        // too, which a single open of the whole path would not notice.
        current = UniqueFd(openat(current.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current;
}

bool WriteEntry(int root, const ArchiveEntry& entry, const EntryReader& read) {
    // An empty path is the archive's root, which is the staged directory itself and already
    // exists.
    if (entry.type == EntryType::kDirectory) return entry.path.empty() || OpenDirectoryChain(root, entry.path).Valid();
    std::size_t slash = entry.path.rfind('/');
    std::string parent = slash == std::string::npos ? "" : entry.path.substr(0, slash);
    std::string leaf = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
    // Missing parents are made here, so the archive may name "a/b/c" without an entry for "a" or
    // "a/b".
    UniqueFd directory = OpenDirectoryChain(root, parent);
    if (!directory.Valid()) return false;
    // O_EXCL: a name that the archive holds twice is refused rather than overwritten.
    UniqueFd file(openat(directory.Get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         entry.executable ? 0755 : 0644));
    if (!file.Valid()) return false;
    char buffer[64 * 1024];
    for (;;) {
        int64_t got = read(buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) break;
        for (int64_t done = 0; done < got;) {
            ssize_t n = write(file.Get(), buffer + done, static_cast<size_t>(got - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += n;
        }
    }
    return fsync(file.Get()) == 0;
}

// Collected in full before anything is moved, because CarryOverUserFiles renames entries out of
// this directory. A directory that cannot be opened gives an empty list.
std::vector<std::string> DirectoryNames(const std::string& path) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirCloser> directory(opendir(path.c_str()));
    if (!directory) return names;
    while (dirent* entry = readdir(directory.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return names;
}

// The top-level names of an installation's manifest (empty when it has none).
std::set<std::string> ManifestTopNames(const std::string& directory) {
    // Without a manifest nothing counts as the old program's, so old files that the new release
    // does not name are carried over like the user's.
    std::set<std::string> names;
    std::string text;
    if (!ReadRegularFile(directory + "/" + kManifestName, 16 * 1024 * 1024, text)) return names;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty()) names.insert(TopComponent(line));
        at = end + 1;
    }
    return names;
}

struct MovedEntry {
    std::string from, to;
};

void MoveBack(const std::vector<MovedEntry>& moved) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) rename(it->to.c_str(), it->from.c_str());
}

// Moves the user's entries of the old directory into the staged one.
bool CarryOverUserFiles(const std::string& oldDirectory, const std::string& staged,
                        const std::set<std::string>& releaseNames, std::vector<MovedEntry>& moved) {
    std::set<std::string> oldProgram = ManifestTopNames(oldDirectory);
    for (const std::string& name : DirectoryNames(oldDirectory)) {
        if (name == kManifestName) continue;
        bool kept = kAlwaysKept.count(name) != 0;
        // Whole top-level entries are judged: with "lib/a" in the old manifest, "lib" stays
        // behind; "notes.txt", named by neither list, moves.
        if (!kept && (oldProgram.count(name) != 0 || releaseNames.count(name) != 0)) continue;
        std::string from = oldDirectory + "/" + name, to = staged + "/" + name;
        // True only for an always-kept name that the release carries as well; the release's copy
        // makes way for the user's.
        if (releaseNames.count(name) != 0 && !RemoveTree(to)) return false;
        if (rename(from.c_str(), to.c_str()) != 0) return false;
        // Noted only after the rename, so MoveBack touches nothing that did not move.
        moved.push_back({from, to});
    }
    return true;
}

// With FTW_DEPTH a directory is reported after its contents, as FTW_DP, so rmdir finds it empty;
// -1 ends the walk.
int RemoveOne(const char* path, const struct stat*, int type, FTW*) {
    return (type == FTW_DP ? rmdir(path) : unlink(path)) == 0 ? 0 : -1;
}

}  // namespace

bool RemoveTree(const std::string& path) {
    struct stat info {};
    // lstat, so a link to a directory is unlinked itself and its target left alone. A path that
    // does not exist counts as removed.
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return unlink(path.c_str()) == 0;
    return nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

bool InstallRelease(const std::string& archive, const std::string& programDirectory, std::string& error) {
    const std::string staged = programDirectory + ".new";
    const std::string previous = programDirectory + ".old";
    // A staged directory left by an interrupted run is cleared first; mkdir then fails if the name
    // is still taken.
    if (!RemoveTree(staged) || mkdir(staged.c_str(), 0755) != 0) {
        error = "cannot prepare " + staged;
        return false;
    }
    UniqueFd root(open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::string manifest;
    std::set<std::string> releaseNames;
    auto unpack = [&](const ArchiveEntry& entry, const EntryReader& read) {
        // The manifest's name is reserved for the list written below, so a release that carries an
        // entry of that name is refused.
        if (entry.path == kManifestName || !WriteEntry(root.Get(), entry, read)) {
            error = "cannot unpack " + entry.path;
            return false;
        }
        if (entry.path.empty()) return true;
        manifest += entry.path + (entry.type == EntryType::kDirectory ? "/\n" : "\n");
        releaseNames.insert(TopComponent(entry.path));
        return true;
    };
    if (!root.Valid() || !ReadReleaseArchive(archive, ArchiveLimits{}, unpack, error)) {
        RemoveTree(staged);
        return false;
    }
    if (releaseNames.count("qorvane") == 0) {
        error = "the release holds no program";
        RemoveTree(staged);
        return false;
    }
    if (!ReplaceFileAtomically(staged + "/" + kManifestName, manifest, 0644)) {
        error = "cannot write the list of installed files";
        RemoveTree(staged);
        return false;
    }
    std::vector<MovedEntry> moved;
    if (!CarryOverUserFiles(programDirectory, staged, releaseNames, moved)) {
        error = "cannot keep the user's files";
        MoveBack(moved);
        RemoveTree(staged);
        return false;
    }
    // RENAME_EXCHANGE swaps both names in one step and needs both to exist, so programDirectory
    // must already be there.
    if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, programDirectory.c_str(), RENAME_EXCHANGE) != 0) {
        error = "cannot swap in the new installation";
        MoveBack(moved);
        RemoveTree(staged);
        return false;
    }
    // staged now holds the old installation.
    if (!RemoveTree(previous) || rename(staged.c_str(), previous.c_str()) != 0) RemoveTree(staged);
    // The new installation is in place by now, so trouble with keeping the old copy does not make
    // this a failure.
    return true;
}
