// The console's look-ups of LAN machines for the Get Address and Auto Scan dialogs: the
// NetBIOS node status of an address with the neighbour table behind it, and the resolution of
// a typed computer name. They block (bounded) and are run off the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

// Wait for a node-status answer: long enough for a machine on a busy LAN, short enough for a
// scan of hundreds of addresses in parallel batches.
inline constexpr int kLanNetbiosWaitUs = 300000;

struct LanAnswer {
    bool found = false;
    std::string mac;           // 12 lowercase hexadecimal digits
    std::string computerName;  // printable characters only; empty when the machine gave none
};

// address: network order. NetBIOS first (it also names the machine), then the neighbour table.
LanAnswer LookUpLanMachine(uint32_t address, int netbiosWaitUs = kLanNetbiosWaitUs);
// Whether name is a host name (letters, digits, "-", "_", "." only, at most 253 characters).
bool IsHostName(const std::string& name);
// The first IPv4 address of a host name (network order); false when the name is not a host
// name or does not resolve.
bool ResolveComputerName(const std::string& name, uint32_t& address);
