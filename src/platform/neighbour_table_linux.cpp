// Reading the kernel's ARP table from /proc/net/arp.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "platform/neighbour_table.h"

namespace {

// Entry flags of /proc/net/arp (ATF_COM: the hardware address is known).
constexpr unsigned kCompleteFlag = 0x2;

}  // namespace

// Scans the table line by line, skipping lines that do not yield four fields or whose address
// differs. The states are told apart by the flags and by whether the hardware address parses; mac
// is written only for kComplete. A table that cannot be opened counts as kAbsent.
NeighbourState LookupNeighbour(uint32_t address, unsigned char mac[6]) {
    std::FILE* file = std::fopen("/proc/net/arp", "re");
    if (file == nullptr) return NeighbourState::kAbsent;
    NeighbourState state = NeighbourState::kAbsent;
    char line[512];
    // The first line is the column header.
    if (std::fgets(line, sizeof line, file) != nullptr) {
        while (std::fgets(line, sizeof line, file) != nullptr) {
            char ip[64] = {}, hw[64] = {};
            unsigned type = 0, flags = 0;
            if (std::sscanf(line, "%63s 0x%x 0x%x %63s", ip, &type, &flags, hw) != 4) continue;
            in_addr parsed{};
            // inet_pton yields network order, the order of address, so the two compare directly.
            if (inet_pton(AF_INET, ip, &parsed) != 1 || parsed.s_addr != address) continue;
            unsigned bytes[6] = {};
            // Flags 0x2 with "aa:bb:cc:dd:ee:ff" passes; flags 0x0 is incomplete whatever the
            // address column says.
            if ((flags & kCompleteFlag) == 0 ||
                std::sscanf(hw, "%2x:%2x:%2x:%2x:%2x:%2x", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                            &bytes[4], &bytes[5]) != 6) {
                state = NeighbourState::kIncomplete;
                // The search goes on because the same address may be listed again for another
                // device, and a complete entry there takes precedence.
                continue;
            }
            for (int i = 0; i < 6; ++i) mac[i] = static_cast<unsigned char>(bytes[i]);
            state = NeighbourState::kComplete;
            break;
        }
    }
    std::fclose(file);
    return state;
}
