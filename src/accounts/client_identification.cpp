// Identification of LAN clients: the MAC cache, NetBIOS node status and the neighbour table,
// the system logon check, this host's addresses and the Internet reachability test.
#include "accounts/client_identification.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "accounts/account_manager.h"
#include "accounts/admission.h"
#include "accounts/identity_state.h"
#include "config/settings.h"
#include "platform/local_addresses.h"
#include "platform/neighbour_table.h"
#include "platform/pam_logon.h"
#include "platform/system_users.h"
#include "runtime/unique_fd.h"

namespace {

constexpr int64_t kMacCacheLifetimeMs = 600000;
constexpr int kNetbiosPort = 137;
constexpr int kNetbiosWaitUs = 250;
constexpr std::size_t kNetbiosAnswerSize = 4096;
constexpr std::size_t kNetbiosNameCountOffset = 56;
constexpr std::size_t kNetbiosNameEntrySize = 18;
constexpr std::size_t kNetbiosNameSize = 15;
// The neighbour table: how long an unresolved entry may take, and how often it is read.
constexpr int kNeighbourWaitMs = 1000;
constexpr int kNeighbourPollMs = 10;
constexpr int kProbePort = 9;  // discard
constexpr int kOnlinePort = 80;
constexpr int kOnlineConnectSeconds = 5;
constexpr const char* kLogonService = "qorvane";

std::atomic<int> gNetbiosPort{kNetbiosPort};
std::atomic<int> gNetbiosWaitUs{kNetbiosWaitUs};

std::mutex gLogonServiceMutex;
std::string gLogonService = kLogonService;

void FormatMac(const unsigned char bytes[6], char* mac) {
    std::snprintf(mac, kMacTextSize, "%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5]);
}

sockaddr_in AddressOf(uint32_t address, int port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr.s_addr = address;
    return peer;
}

// The 50-byte node-status request for the wildcard name "*" (RFC 1002 4.2.17).
void BuildNodeStatusRequest(unsigned char (&request)[50]) {
    std::memset(request, 0, sizeof request);
    request[5] = 1;  // one question; id, flags and the other counts stay 0
    request[12] = 32;
    request[13] = 'C';
    request[14] = 'K';  // '*' = 0x2A: 'A' + 2, 'A' + 10
    for (int i = 15; i < 45; ++i) request[i] = 'A';
    request[45] = 0;
    request[46] = 0x00;
    request[47] = 0x21;  // NBSTAT
    request[48] = 0x00;
    request[49] = 0x01;  // IN
}

// Parses a node-status answer; false when it is too short for what it announces.
bool ParseNodeStatus(const unsigned char* answer, std::size_t length, char* mac, char* name,
                     std::size_t nameSize) {
    if (length <= kNetbiosNameCountOffset) return false;
    std::size_t count = answer[kNetbiosNameCountOffset];
    std::size_t macOffset = kNetbiosNameCountOffset + 1 + kNetbiosNameEntrySize * count;
    if (length < macOffset + 6) return false;
    FormatMac(answer + macOffset, mac);
    if (name != nullptr && nameSize > 0) {
        name[0] = '\0';
        if (count > 0) {
            std::size_t n = kNetbiosNameSize < nameSize - 1 ? kNetbiosNameSize : nameSize - 1;
            std::memcpy(name, answer + kNetbiosNameCountOffset + 1, n);
            name[n] = '\0';
            // The name is padded with blanks (or NULs) to fifteen characters.
            std::size_t end = std::strlen(name);
            while (end > 0 && name[end - 1] == ' ') name[--end] = '\0';
        }
    }
    return true;
}

// Sends one datagram to the address so that the kernel resolves its hardware address.
void SendProbe(uint32_t address) {
    UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock.Valid()) return;
    sockaddr_in peer = AddressOf(address, kProbePort);
    char byte = 0;
    (void)sendto(sock.Get(), &byte, 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool ResolveSite(const std::string& site, uint32_t& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, site.c_str(), &parsed) == 1) {
        address = parsed.s_addr;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(site.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
    address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
    return true;
}

// Connects sock (non-blocking) to address:80, waiting in one-second steps while the account
// manager runs.
bool ConnectBounded(int sock, uint32_t address) {
    sockaddr_in peer = AddressOf(address, kOnlinePort);
    if (connect(sock, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return true;
    if (errno != EINPROGRESS) return false;
    for (int waited = 0; waited < kOnlineConnectSeconds && AccountManager::Instance().IsRunning(); ++waited) {
        pollfd entry{sock, POLLOUT, 0};
        int ready = poll(&entry, 1, 1000);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
        return error == 0;
    }
    return false;
}

bool Contains(const uint32_t* table, int size, uint32_t address) {
    for (int i = 0; i < size && table[i] != 0; ++i) {
        if (table[i] == address) return true;
    }
    return false;
}

}  // namespace

bool MacCache::Find(uint32_t address, char* mac) {
    std::lock_guard<std::mutex> guard(mutex_);
    int64_t now = AdmissionNowMs();
    if (lastClearMs_ < 0) lastClearMs_ = now;
    if (now - lastClearMs_ > kMacCacheLifetimeMs) {
        entries_.clear();
        lastClearMs_ = now;
    }
    auto it = entries_.find(address);
    if (it == entries_.end()) return false;
    std::memcpy(mac, it->second.text, kMacTextSize);
    return true;
}

void MacCache::Remember(uint32_t address, const char* mac) {
    Entry entry;
    std::snprintf(entry.text, sizeof entry.text, "%s", mac);
    std::lock_guard<std::mutex> guard(mutex_);
    entries_[address] = entry;
}

bool LookupClientMac(MacCache& cache, uint32_t address, char* mac, bool& networkDone) {
    if (cache.Find(address, mac)) return true;
    if (networkDone) return false;
    networkDone = true;
    return QueryNetbiosMac(address, mac, nullptr, 0) || QueryArpMac(address, mac);
}

bool QueryNetbiosMac(uint32_t address, char* mac, char* computerName, std::size_t nameSize) {
    return QueryNetbiosMacWait(address, mac, computerName, nameSize, gNetbiosWaitUs.load());
}

bool QueryNetbiosMacWait(uint32_t address, char* mac, char* computerName, std::size_t nameSize,
                         int waitUs) {
    if (computerName != nullptr && nameSize > 0) computerName[0] = '\0';
    UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.Valid()) return false;
    // Connected, so that only the asked host's answer is received.
    sockaddr_in peer = AddressOf(address, gNetbiosPort.load());
    if (connect(sock.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) return false;
    unsigned char request[50];
    BuildNodeStatusRequest(request);
    if (send(sock.Get(), request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request))
        return false;
    pollfd entry{sock.Get(), POLLIN, 0};
    timespec wait{waitUs / 1000000, static_cast<long>(waitUs % 1000000) * 1000};
    if (ppoll(&entry, 1, &wait, nullptr) != 1 || (entry.revents & POLLIN) == 0) return false;
    unsigned char answer[kNetbiosAnswerSize];
    ssize_t received = recv(sock.Get(), answer, sizeof answer, MSG_DONTWAIT);
    if (received <= 0) return false;
    return ParseNodeStatus(answer, static_cast<std::size_t>(received), mac, computerName, nameSize);
}

bool QueryArpMac(uint32_t address, char* mac) {
    SendProbe(address);
    unsigned char bytes[6];
    // An address on a connected network gets an entry at once (incomplete until the reply);
    // any other never gets one, so an absent entry is given up after one short second look.
    bool seenIncomplete = false;
    for (int waited = 0; waited <= kNeighbourWaitMs; waited += kNeighbourPollMs) {
        NeighbourState state = LookupNeighbour(address, bytes);
        if (state == NeighbourState::kComplete) {
            FormatMac(bytes, mac);
            return true;
        }
        if (state == NeighbourState::kIncomplete) seenIncomplete = true;
        if (!seenIncomplete && waited > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kNeighbourPollMs));
    }
    return QueryNetbiosMac(address, mac, nullptr, 0);
}

bool CheckWindowsLogon(const char* domain, const char* userName, const char* password) {
    if (userName == nullptr || *userName == '\0' || password == nullptr) return false;
    std::string service;
    {
        std::lock_guard<std::mutex> guard(gLogonServiceMutex);
        service = gLogonService;
    }
    // The domain setting names the group whose members are listed as system users; PAM knows
    // users by their plain names (directory users included, through sssd or winbind). A user
    // who has left the group since the list was read is no longer accepted.
    if (domain != nullptr && *domain != '\0' && std::strcmp(domain, ".") != 0 &&
        !IsListedSystemUser(domain, userName))
        return false;
    return PamCheckPassword(service.c_str(), userName, password);
}

void DetectLocalAddresses(int autoDetect) {
    uint32_t found[kMaxInternalAddresses] = {};
    const int count = ListLocalAddresses(found, kMaxInternalAddresses);
    // The new table is built aside and put in place whole: an admission meanwhile sees the old
    // table or the new one, never a half-built one that would make everybody external.
    uint32_t internal[kMaxInternalAddresses + 1] = {};
    gSettings.CopyInternalAddresses(internal);
    int internalCount = 0;
    while (internalCount < kMaxInternalAddresses && internal[internalCount] != 0) ++internalCount;
    if (autoDetect) {
        CheckOnline();
        const uint32_t external = gSettings.externalAddress;
        internalCount = 0;
        for (int i = 0; i < count; ++i) {
            if (found[i] != external) internal[internalCount++] = found[i];
        }
    } else {
        uint32_t external = 0;
        for (int i = 0; i < count; ++i) {
            if (!Contains(internal, kMaxInternalAddresses, found[i])) external = found[i];
        }
        gSettings.externalAddress = external;
    }
    if (count == 1) {
        gSettings.externalAddress = found[0];
        internal[0] = found[0];
        internalCount = 1;
    } else if (count == 0) {
        gSettings.externalAddress = 0;
        internalCount = 0;
    }
    gSettings.SetInternalAddresses(internal, internalCount);
}

bool CheckOnline() {
    std::string_view sites = gSettings.WebSitesCheckInternet;
    while (!sites.empty() && AccountManager::Instance().IsRunning()) {
        std::size_t end = sites.find(';');
        std::string site(Trim(sites.substr(0, end)));
        sites = end == std::string_view::npos ? std::string_view() : sites.substr(end + 1);
        if (site.empty()) continue;
        uint32_t address = 0;
        if (!ResolveSite(site, address)) continue;
        UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!sock.Valid() || !ConnectBounded(sock.Get(), address)) continue;
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (getsockname(sock.Get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) continue;
        gSettings.externalAddress = local.sin_addr.s_addr;
        return true;
    }
    gSettings.externalAddress = 0;
    return false;
}

void SetNetbiosForTests(int port, int waitMicroseconds) {
    gNetbiosPort.store(port > 0 ? port : kNetbiosPort);
    gNetbiosWaitUs.store(waitMicroseconds > 0 ? waitMicroseconds : kNetbiosWaitUs);
}

void SetLogonServiceForTests(const char* service) {
    std::lock_guard<std::mutex> guard(gLogonServiceMutex);
    gLogonService = service != nullptr && *service != '\0' ? service : kLogonService;
}
