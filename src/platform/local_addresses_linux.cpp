// This host's IPv4 interface addresses through getifaddrs.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "platform/local_addresses.h"

// Walks the list from getifaddrs, which holds one entry per interface and address, and stores the
// IPv4 ones that qualify. Failure to get the list looks the same as having no addresses: 0.
int ListLocalAddresses(uint32_t* addresses, int capacity) {
    if (addresses == nullptr || capacity <= 0) return 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    int count = 0;
    for (ifaddrs* entry = list; entry != nullptr && count < capacity; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        uint32_t address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        bool seen = false;
        // An address carried by two interfaces is stored once, at its first position.
        for (int i = 0; i < count && !seen; ++i) seen = addresses[i] == address;
        if (!seen && address != 0) addresses[count++] = address;
    }
    freeifaddrs(list);
    return count;
}
