// libcurl set-up shared by the proxy's fetches.
#include "web/curl_easy.h"

#include <mutex>

#include "config/runtime_mirrors.h"
#include "runtime/job_slot.h"
#include "runtime/listening_service.h"

namespace {

// A fetch that sees no data for this long is given up (sooner when the idle time-out is shorter).
constexpr long kStallSeconds = 60;

// Prepares one libcurl handle per fetch with shared limits, and lets libcurl poll whether the
// worker should stop. The stall limit is the idle time-out when that lies between 1 and 59
// seconds, otherwise 60: 20 gives 20, while 0 or 90 gives 60.
long StallSeconds() {
    const int idle = IdleTimeoutSeconds();
    return idle > 0 && idle < kStallSeconds ? idle : kStallSeconds;
}
constexpr long kConnectSeconds = 30;

}  // namespace

FetchHandle::FetchHandle(const char* protocols, ListeningService& service, JobSlot& slot)
    : service_(service), slot_(slot) {
    static std::once_flag ready;
    // Workers may construct handles concurrently; call_once makes the others wait until the global
    // set-up is done.
    std::call_once(ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    easy_.reset(curl_easy_init());
    CURL* h = easy_.get();
    if (h == nullptr) return;
    // Keeps libcurl from using signals for time-outs, which is unsuitable in a multi-threaded
    // process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    // Below one byte per second for the stall time, the transfer is aborted.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, StallSeconds());
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, StallSeconds());
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &FetchHandle::Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    // Progress is called only when this is switched to 0.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

bool FetchHandle::Stopped() const { return !slot_.Alive() || !service_.IsRunning(); }

int FetchHandle::Progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero result makes libcurl abort the transfer.
    return static_cast<const FetchHandle*>(data)->Stopped() ? 1 : 0;
}
