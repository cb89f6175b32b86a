// The ftp:// and gopher:// fetcher of the HTTP proxy, on libcurl.
#include "web/url_fetch.h"

#include <cstdio>

#include "config/settings.h"
#include "runtime/job_slot.h"
#include "runtime/listening_service.h"
#include "web/client_stream.h"
#include "web/curl_easy.h"
#include "web/http_request.h"

namespace {

// Turns a proxied ftp or gopher request line into a URL and streams what libcurl downloads to the
// client as it arrives. FetchUrl takes the path out of the line, builds the URL and runs one
// blocking transfer, whose write callback hands each block to a ClientStream. The stream and the
// transfer record live on FetchUrl's stack, so they outlast the callbacks that use them.
constexpr const char* kLogProtocolOthers = "OTHERS";

struct Transfer {
    ClientStream* stream;
    bool stopped = false;  // the filter blocked or the client went away
};

// libcurl treats a count other than length as a write error, so the 0 makes curl_easy_perform
// return a failure code.
std::size_t WriteBlock(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!transfer->stream->Send(data, length)) {
        transfer->stopped = true;
        return 0;  // ends the transfer
    }
    return length;
}

}  // namespace

bool RequestPath(std::string_view line, std::string& path) {
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos) return false;
    const std::size_t second = line.find(' ', first + 1);
    // Two spaces in a row would give an empty path. In "GET /a HTTP/1.0" the spaces are at 3 and
    // 6, so the path is the 2 bytes from 4.
    if (second == std::string_view::npos || second == first + 1) return false;
    const std::string_view text = line.substr(first + 1, second - first - 1);
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    path.assign(text);
    return true;
}

std::string FetchUrlText(int kind, const char* host, int port, const std::string& path) {
    const char* scheme = kind == kRequestFtp ? "ftp" : kind == kRequestGopher ? "gopher" : nullptr;
    if (scheme == nullptr) return {};
    char prefix[kHostFieldSize + 32];
    std::snprintf(prefix, sizeof prefix, "%s://%s:%d", scheme, host, port);
    return prefix + path;
}

int FetchUrl(int kind, std::string_view requestLine, int client, const char* host, int port, JobSlot& slot,
             ListeningService& service) {
    std::string path;
    if (!RequestPath(requestLine, path)) return 0;
    if (kind == kRequestFtp && !gSettings.StartFTPWeb) return 0;
    if (kind == kRequestGopher && !gSettings.StartGopher) return 0;
    const std::string url = FetchUrlText(kind, host, port, path);
    if (url.empty()) return 0;

    // Another kind has already left with an empty URL, so what is not ftp here is gopher.
    FetchHandle handle(kind == kRequestFtp ? "ftp" : "gopher", service, slot);
    CURL* h = handle.Get();
    if (h == nullptr) return 0;
    ClientStream stream(service, slot, client, kLogProtocolOthers, "GET " + url + " ", true);
    Transfer transfer{&stream};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 1L);  // passive: EPSV, then PASV
    curl_easy_setopt(h, CURLOPT_FTPPORT, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBlock);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    const CURLcode result = curl_easy_perform(h);
    // Whatever ended the transfer, the client has what was sent; the caller closes.
    return result == CURLE_OK || stream.Sent() > 0 ? 1 : 0;
}
