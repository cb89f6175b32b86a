// This host's own IPv4 addresses.
#pragma once

#include <cstdint>

// Up to capacity addresses (network order) of the interfaces that are up, loopback excluded,
// in interface order; returns how many were stored.
int ListLocalAddresses(uint32_t* addresses, int capacity);
