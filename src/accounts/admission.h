// The clock of admission's connection-limit wait and of the MAC cache's clearing (tests replace
// it so that the 30-second wait and the ten-minute clearing pass at once), and the rule that
// tells external clients.
#pragma once

#include <cstdint>
#include <functional>

// Milliseconds of a monotonic clock (the test clock when one is set).
int64_t AdmissionNowMs();
// Sleeps milliseconds (the test clock's sleep when one is set).
void AdmissionSleepMs(int milliseconds);

// now: the clock; sleep: called instead of sleeping. Set both, or clear with empty functions,
// while no admission runs.
void SetAdmissionClockForTests(std::function<int64_t()> now, std::function<void(int)> sleep);

// Whether a client that reached this host's interface address localAddress (network order)
// counts as external: not a loopback address and not in the LAN address table.
bool IsExternalLocalAddress(uint32_t localAddress);
