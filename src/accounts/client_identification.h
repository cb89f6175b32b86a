// Identification of LAN clients: MAC look-ups (NetBIOS node status, the kernel's neighbour
// table), the system logon check for accounts marked kSystemPasswordMarker, this host's LAN and
// Internet addresses, and the Internet reachability test.
#pragma once

#include <cstddef>
#include <cstdint>

class MacCache;

// The MAC text of a client (network-order address) into mac (kMacTextSize bytes): from the
// cache, else, unless networkDone is already set, by NetBIOS and then the neighbour table
// (networkDone is then set). The caller puts a matching pair into the cache.
bool LookupClientMac(MacCache& cache, uint32_t address, char* mac, bool& networkDone);

// A NetBIOS node-status request to address (network order); mac: kMacTextSize bytes;
// computerName: the first name of the answer without trailing blanks (may be null).
bool QueryNetbiosMac(uint32_t address, char* mac, char* computerName, std::size_t nameSize);
// The same with its own wait for the answer, for a look-up that may take longer than an
// admission (the console's address dialogs and LAN scan).
bool QueryNetbiosMacWait(uint32_t address, char* mac, char* computerName, std::size_t nameSize,
                         int waitMicroseconds);

// The neighbour table's hardware address of address after a probe datagram; falls back to
// QueryNetbiosMac.
bool QueryArpMac(uint32_t address, char* mac);

// Whether the system's logon (PAM, plain user name) accepts password for user; domain, unless
// "." or empty, is the group the user must belong to, as in the system-user listing.
// The password is never logged.
bool CheckWindowsLogon(const char* domain, const char* userName, const char* password);

// Refreshes gSettings.externalAddress and gSettings.internalAddresses from this host's
// interface addresses; with autoDetect the external address comes from CheckOnline.
void DetectLocalAddresses(int autoDetect);

// Connects to port 80 of the sites of WebSitesCheckInternet in turn while the account manager
// runs; the first that answers sets gSettings.externalAddress to the local address used.
bool CheckOnline();

// --- for tests ---
// The UDP port of node-status requests (137 unless set) and the wait for the answer in
// microseconds (250 unless set).
void SetNetbiosForTests(int port, int waitMicroseconds);
// The PAM service of CheckWindowsLogon ("qorvane" unless set; null restores it).
void SetLogonServiceForTests(const char* service);
