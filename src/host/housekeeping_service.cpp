// The housekeeping loop.
#include "host/housekeeping_service.h"

#include <chrono>
#include <string>
#include <thread>

#include "accounts/client_identification.h"
#include "config/settings.h"
#include "host/dialup.h"

namespace {

constexpr unsigned kRefreshSleeps = 6000;  // of 10 ms: about a minute
constexpr auto kSleep = std::chrono::milliseconds(10);

}  // namespace

void HousekeepingService::HandleConnection(JobSlot& slot) {
    if (gSettings.DialWhenStartup) {
        std::string status;
        Dial(gSettings.EntrySelected, "", gSettings.DialUserName, gSettings.DialPassword, &status);
    }
    // Starts at its largest value, so the first pass refreshes at once.
    unsigned counter = ~0u;
    while (IsRunning() && slot.state.load() == kSlotRunning) {
        if (counter >= kRefreshSleeps) {
            counter = 0;
            DetectLocalAddresses(gSettings.AutoDetect);
        } else {
            ++counter;
            std::this_thread::sleep_for(kSleep);
        }
    }
}
