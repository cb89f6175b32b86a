// LAN look-ups for the console's address dialogs.
#include "console/lan_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

#include "accounts/client_identification.h"

namespace {

// Finds a machine's MAC address and name on the local network and resolves computer names to IPv4
// addresses. LookUpLanMachine asks by NetBIOS first, as that can supply the name too, and turns to
// ARP for the MAC alone. ResolveComputerName hands a name to the resolver only after IsHostName
// has accepted it.
constexpr std::size_t kMacTextBytes = 13;
constexpr std::size_t kNameBytes = 64;
constexpr std::size_t kMaxHostName = 253;

// A name off the network keeps its printable ASCII characters only, trailing blanks removed.
std::string PrintableName(const char* raw) {
    std::string name;
    for (const char* c = raw; *c != '\0'; ++c)
        if (*c >= 0x20 && *c < 0x7f) name += *c;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

}  // namespace

LanAnswer LookUpLanMachine(uint32_t address, int netbiosWaitUs) {
    LanAnswer answer;
    char mac[kMacTextBytes] = {};
    char name[kNameBytes] = {};
    if (QueryNetbiosMacWait(address, mac, name, sizeof name, netbiosWaitUs)) {
        answer.found = true;
        answer.computerName = PrintableName(name);
    } else if (QueryArpMac(address, mac)) {
        answer.found = true;
    }
    if (answer.found) answer.mac = mac;
    return answer;
}

// Allows 1 to 253 letters, digits, hyphens, underscores and dots: "pc_1.lan" passes, "my pc" does
// not.
bool IsHostName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxHostName && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

bool ResolveComputerName(const std::string& name, uint32_t& address) {
    if (!IsHostName(name)) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
    // The hints ask for IPv4 only, which makes this cast valid. The first result is taken, in
    // network byte order, and copied before the list is freed.
    address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(result);
    return true;
}
