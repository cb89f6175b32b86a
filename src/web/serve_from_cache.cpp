// The web cache's request path: a fresh stored copy is sent from its body file; otherwise the
// origin is asked with libcurl, its answer streamed to the client and, when it may be shared,
// stored as it passes.
#include "web/serve_from_cache.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "config/settings.h"
#include "runtime/job_slot.h"
#include "runtime/listening_service.h"
#include "runtime/traffic_hook.h"
#include "web/cache_rules.h"
#include "web/client_stream.h"
#include "web/curl_easy.h"
#include "web/http_request.h"
#include "web/http_texts.h"
#include "web/url_fetch.h"
#include "web/web_cache.h"

namespace {

int64_t NowUtc() { return static_cast<int64_t>(std::time(nullptr)); }

enum class Stored { kMissing, kSent, kCut };

// Sends a stored copy: kMissing when its body file is missing or not the stored size (nothing
// has been sent then), kSent when all of it went out, kCut when the filter, the client or the
// file ended it early.
Stored ServeStored(WebCache& cache, const CacheEntry& entry, ClientStream& stream) {
    UniqueFd body = cache.OpenBody(entry);
    if (!body.Valid()) return Stored::kMissing;
    cache.Touch(entry);
    const std::string head = HeadForClient(entry.head);
    std::string_view prefix = head;  // goes out with the first block
    char block[kStreamBlockSize];
    int64_t left = entry.size;
    while (left > 0) {
        ssize_t n = ::read(body.Get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!stream.Send(block, static_cast<std::size_t>(n), prefix)) return Stored::kCut;
        prefix = {};
        left -= n;
    }
    if (!prefix.empty() && !stream.SendHead(head)) return Stored::kCut;
    stream.LogOnce(nullptr, 0);  // an empty body is logged too
    return left == 0 ? Stored::kSent : Stored::kCut;
}

// One fetch from the origin, fed by libcurl's callbacks.
class OriginFetch {
  public:
    OriginFetch(WebCache* cache, std::string url, bool mayStore, ClientStream& stream)
        : cache_(cache), url_(std::move(url)), mayStore_(mayStore), stream_(stream) {}

    int Run(CURL* h, const std::string& address, const RequestHead& request);

  private:
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user);
    bool HeadLine(std::string_view line);
    bool Body(const char* data, std::size_t length);

    WebCache* cache_;
    const std::string url_;
    const bool mayStore_;
    ClientStream& stream_;
    std::string head_;
    bool headSent_ = false;
    bool headFailed_ = false;
    bool stopped_ = false;
    std::unique_ptr<CacheWriter> writer_;
};

int OriginFetch::Run(CURL* h, const std::string& address, const RequestHead& request) {
    // The request's own header lines go as they are, each by itself; libcurl adds only what
    // they leave out (Host, Accept).
    CurlList headers;
    for (int i = 1; i < request.LineCount(); ++i) {
        std::string_view line = request.Line(i);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        curl_slist* grown = curl_slist_append(headers.get(), std::string(line).c_str());
        if (grown == nullptr) return 0;
        headers.release();
        headers.reset(grown);
    }
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OriginFetch::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OriginFetch::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    const CURLcode result = curl_easy_perform(h);

    if (!headSent_) {
        // Nothing reached the client: without any answer the proxy may try the origin itself;
        // an answer whose head could not be read ends the connection.
        return headFailed_ || !head_.empty() ? kCacheFetchHeadFailed : 0;
    }
    if (writer_ && result == CURLE_OK && !stopped_) writer_->Commit(NowUtc());
    return 1;
}

std::size_t OriginFetch::OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* fetch = static_cast<OriginFetch*>(user);
    const std::size_t length = size * count;
    return fetch->HeadLine(std::string_view(data, length)) ? length : 0;
}

std::size_t OriginFetch::OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* fetch = static_cast<OriginFetch*>(user);
    const std::size_t length = size * count;
    return fetch->Body(data, length) ? length : 0;
}

// Gathers the raw head; at its empty line (of a final, not 1xx, answer) sends it on.
bool OriginFetch::HeadLine(std::string_view line) {
    if (headSent_) return true;  // trailer lines of a chunked body
    // Lines are stored ended by CRLF whatever the origin used, so the stored head passes its check.
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
    if (head_.size() + bare.size() + 2 > kMaxResponseHead) {
        headFailed_ = true;
        return false;
    }
    head_.append(bare).append("\r\n");
    if (!bare.empty()) return true;
    const ResponseFacts facts = ParseResponseHead(head_);
    if (facts.status >= 100 && facts.status < 200) {
        head_.clear();  // an interim answer; the real one follows
        return true;
    }
    if (!stream_.SendHead(HeadForClient(head_))) {
        stopped_ = true;
        return false;
    }
    headSent_ = true;
    if (!ResponseHasBody(facts)) {
        stream_.LogOnce(nullptr, 0);
        return false;  // the head is the whole answer
    }
    if (mayStore_ && cache_ && ResponseMayStore(facts)) writer_ = cache_->BeginStore(url_, head_);
    return true;
}

bool OriginFetch::Body(const char* data, std::size_t length) {
    if (!stream_.Send(data, length)) {
        stopped_ = true;
        return false;
    }
    if (writer_ && !writer_->Append(data, length)) writer_.reset();
    return true;
}

}  // namespace

int ServeFromCache(const RequestHead& head, int client, const char* host, int port, JobSlot& slot,
                   ListeningService& service, bool keepAlive) {
    std::string path;
    if (!RequestPath(head.FirstLine(), path)) return 0;
    // A request with a body is no cache request: its body would be left unread.
    if (head.ContentLength() > 0 || head.Chunked()) return 0;
    const std::string url = CacheUrl(host, port, path);
    WebCache& cache = WebCache::Instance();
    if (!cache.Usable()) return 0;
    ClientStream stream(service, slot, client, kLogProtocolHttp, "GETCache " + url + " ", false);

    const bool loadFromCache = gSettings.LoadFromCache != 0;
    std::shared_ptr<const CacheEntry> stored;
    if (RequestMayUseCache(head, loadFromCache) && (stored = cache.Lookup(url))) {
        const CacheEntry& entry = *stored;
        if (!ValidStoredHead(entry.head)) {
            cache.Remove(entry);
        } else if (IsFresh(entry.syncTime, NowUtc(), gSettings.CacheTimeout, entry.head, loadFromCache)) {
            switch (ServeStored(cache, entry, stream)) {
                case Stored::kSent:
                    return keepAlive && KeepsConnection(head, entry.head, entry.size) ? kCacheAnsweredKeepAlive : 1;
                case Stored::kCut:
                    return 1;
                case Stored::kMissing:
                    cache.Remove(entry);  // its body is gone: fetch it again
                    break;
            }
        }
    }

    FetchHandle handle("http", service, slot);
    if (handle.Get() == nullptr) return 0;
    // Bytes from the origin count for the account; cached copies cost it nothing.
    ClientStream fetched(service, slot, client, kLogProtocolHttp, "GETCache " + url + " ", true);
    OriginFetch fetch(&cache, url, RequestMayStore(head), fetched);
    char portText[16];
    std::snprintf(portText, sizeof portText, ":%d", port);
    return fetch.Run(handle.Get(), std::string("http://") + host + portText + path, head);
}
