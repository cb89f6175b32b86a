// Port owner lookup through /proc: the socket tables give the socket's inode, the descriptor
// links of the processes give its process, and /proc/<pid>/exe its executable.
#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/port_owner.h"

namespace {

// Finds a port's process in two steps joined by the socket's inode number: the /proc/net tables
// give the inode, then a walk over the descriptor links in /proc looks for the process that has
// that socket open. Zero means "not found" in both steps, and FindPortOwner gives up at the first
// zero. Nothing holds the tables still, so a socket can close between the steps.
constexpr int kTcpListen = 0x0A;

struct SocketRow {
    unsigned localPort = 0;
    unsigned state = 0;
    unsigned long inode = 0;
};

bool ParseRow(const char* line, SocketRow& row) {
    char local[65];
    char remote[65];
    unsigned remotePort = 0;
    // Suppressed %* fields are not counted, so 6 means the row was read as far as the inode. Ports
    // are hexadecimal: a local address ending in ":1F90" gives 8080.
    return std::sscanf(line, " %*d: %64[0-9A-Fa-f]:%X %64[0-9A-Fa-f]:%X %X %*X:%*X %*X:%*X %*X %*u %*u %lu",
                       local, &row.localPort, remote, &remotePort, &row.state, &row.inode) == 6;
}

// The inode of the first socket in table on port that has one (listening only, if asked).
unsigned long FindInode(const char* table, int port, bool listeningOnly) {
    std::FILE* file = std::fopen(table, "re");
    if (!file) return 0;
    char line[512];
    unsigned long found = 0;
    std::fgets(line, sizeof line, file);  // column heads
    while (!found && std::fgets(line, sizeof line, file)) {
        SocketRow row;
        // A row with inode 0, such as a TCP connection in TIME_WAIT, has no descriptor to look
        // for, and 0 must stay free to mean that nothing was found.
        if (!ParseRow(line, row) || row.localPort != static_cast<unsigned>(port) || row.inode == 0) continue;
        if (listeningOnly && row.state != kTcpListen) continue;
        found = row.inode;
    }
    std::fclose(file);
    return found;
}

unsigned long FindPortInode(int port) {
    // A listening TCP socket is what keeps a service from its port; then any other TCP
    // socket bound to it; then UDP.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (unsigned long inode = FindInode(table, port, true)) return inode;
    }
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"}) {
        if (unsigned long inode = FindInode(table, port, false)) return inode;
    }
    return 0;
}

bool ProcessHoldsSocket(const std::string& process, const std::string& link) {
    std::string directory = "/proc/" + process + "/fd";
    DIR* fds = opendir(directory.c_str());
    if (!fds) return false;
    bool found = false;
    char target[64];
    while (!found) {
        dirent* entry = readdir(fds);
        if (!entry) break;
        if (entry->d_name[0] == '.') continue;
        std::string path = directory + "/" + entry->d_name;
        // readlink adds no NUL, so one byte is kept for it. A link cut at 63 characters cannot
        // match by mistake: "socket:[", 20 digits and "]" make 29 at most.
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        found = link == target;
    }
    closedir(fds);
    return found;
}

bool IsNumber(const char* name) {
    if (!*name) return false;
    for (; *name; ++name) {
        if (!std::isdigit(static_cast<unsigned char>(*name))) return false;
    }
    return true;
}

pid_t FindSocketProcess(unsigned long inode) {
    std::string link = "socket:[" + std::to_string(inode) + "]";
    std::string self = std::to_string(getpid());
    // This process comes first, so a socket it shares with a forked child is reported as its own;
    // the walk below then skips it.
    if (ProcessHoldsSocket(self, link)) return getpid();
    DIR* processes = opendir("/proc");
    if (!processes) return 0;
    pid_t owner = 0;
    while (!owner) {
        dirent* entry = readdir(processes);
        if (!entry) break;
        if (!IsNumber(entry->d_name) || self == entry->d_name) continue;
        if (ProcessHoldsSocket(entry->d_name, link)) owner = static_cast<pid_t>(std::atol(entry->d_name));
    }
    closedir(processes);
    return owner;
}

void CopyCut(char* to, std::size_t size, const char* from) {
    if (size == 0) return;
    std::snprintf(to, size, "%s", from);
}

}  // namespace

bool FindPortOwner(int port, pid_t& pid, char* path, std::size_t size) {
    if (port < 1 || port > 65535) return false;
    unsigned long inode = FindPortInode(port);
    if (inode == 0) return false;
    pid_t owner = FindSocketProcess(inode);
    if (owner == 0) return false;
    pid = owner;
    // Written before the link is read, so path is filled even when readlink fails, as it does for
    // another user's process without the needed rights.
    CopyCut(path, size, "System");
    std::string exe = "/proc/" + std::to_string(owner) + "/exe";
    char target[4096];
    ssize_t n = readlink(exe.c_str(), target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        CopyCut(path, size, target);
    }
    return true;
}
