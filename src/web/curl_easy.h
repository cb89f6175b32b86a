// The libcurl pieces the URL fetcher and the web cache share: owning handles, the one-time
// library set-up, and the options every fetch of the proxy uses.
#pragma once

#include <curl/curl.h>

#include <memory>

class ListeningService;
struct JobSlot;

struct CurlEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// One easy handle set up for a proxy's fetch on a worker: no signals, bounded connect and stall
// times, certificates always checked, redirects never followed, only the given protocols
// ("http", "ftp", "gopher") allowed, and a progress check that ends the transfer when the slot
// is killed or the service stops. Neither copied nor moved: libcurl keeps a pointer to it.
class FetchHandle {
  public:
    FetchHandle(const char* protocols, ListeningService& service, JobSlot& slot);
    FetchHandle(const FetchHandle&) = delete;
    FetchHandle& operator=(const FetchHandle&) = delete;

    // Null when libcurl could not make a handle.
    CURL* Get() const { return easy_.get(); }
    bool Stopped() const;

  private:
    static int Progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    ListeningService& service_;
    JobSlot& slot_;
    CurlEasy easy_;
};
