/*
 * Fetches one address with libcurl into a neighbouring ".part" file and gives it its final name
 * once the bytes are on disk. DownloadToFile opens the file, sets up the handle and runs the
 * transfer; meanwhile libcurl calls WriteBlock and Progress, which share one Transfer on
 * DownloadToFile's stack. WriteBlock reports trouble both through its short return value and
 * through the failed flag, and either one keeps the file from being renamed.
 */
#include "update/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "runtime/unique_fd.h"

namespace {

// Borrowed state: DownloadToFile keeps owning the descriptor and the caller the options, and both
// must outlive curl_easy_perform.
struct Transfer {
    int fd = -1;
    int64_t written = 0;
    int64_t limit = 0;
    bool failed = false;
    const DownloadOptions* options = nullptr;
};

size_t WriteBlock(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    size_t length = size * count;
    // Checked before writing, so the file does not grow past the limit even when the server
    // announced no size. With limit 1000 and 900 written, a block of 100 passes and one of 101
    // ends the transfer.
    if (transfer->limit > 0 && transfer->written + static_cast<int64_t>(length) > transfer->limit) {
        transfer->failed = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(transfer->fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // a full disk ends here
            transfer->failed = true;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    transfer->written += static_cast<int64_t>(length);
    return length;
}

// libcurl passes the total first, while the options' callback takes the received count first.
// Returning 0 lets the transfer go on.
int Progress(void* context, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(context);
    if (transfer->options->progress) transfer->options->progress(received, total);
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// "dir/app-1.2.tgz?x=1" gives "app-1.2.tgz"; "dir/" leaves an empty name and gives nothing. The
// leading-dot test also rejects "." and "..".
std::string DownloadFileName(const std::string& address) {
    std::string path = address.substr(0, address.find_first_of("?#"));
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.size() > 200 || name[0] == '.') return {};
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '-' || c == '_' || c == '+';
        if (!plain) return {};
    }
    return name;
}

bool AddressAllowed(const std::string& address, const DownloadOptions& options) {
    if (StartsWithNoCase(address, "https://")) return true;
    return options.allowHttp && StartsWithNoCase(address, "http://");
}

bool DownloadToFile(const std::string& address, const std::string& path, const DownloadOptions& options) {
    if (!AddressAllowed(address, options)) return false;
    std::string partial = path + ".part";
    UniqueFd fd(open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) return false;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return false;

    Transfer transfer;
    transfer.fd = fd.Get();
    transfer.limit = options.sizeLimit;
    transfer.options = &options;
    const char* schemes = options.allowHttp ? "https,http" : "https";
    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    // Appending returns the head of the same list, so the old owner must let go first; otherwise
    // reset would free the list it was just given.
    headers.reset(curl_slist_append(headers.release(), "Pragma: no-cache"));

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    // AddressAllowed saw only the first address; these two settings hold libcurl to the same
    // schemes on each redirect.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, schemes);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str());
    // Without this an HTTP error page (status 400 and up) would be stored as if it were the
    // download.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (options.sizeLimit > 0) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{options.sizeLimit});
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBlock);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    CURLcode result = curl_easy_perform(h);
    // fsync comes before the rename, so the final name does not appear for data still waiting to
    // be written.
    bool ok = result == CURLE_OK && !transfer.failed && fsync(fd.Get()) == 0;
    fd.Reset();
    if (ok && rename(partial.c_str(), path.c_str()) == 0) return true;
    unlink(partial.c_str());
    unlink(path.c_str());
    return false;
}
