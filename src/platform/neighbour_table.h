// The kernel's neighbour (ARP) table.
#pragma once

#include <cstdint>

enum class NeighbourState { kAbsent, kIncomplete, kComplete };

// The entry of address (IPv4, network order) in /proc/net/arp; mac gets the six bytes of a
// complete entry.
NeighbourState LookupNeighbour(uint32_t address, unsigned char mac[6]);
