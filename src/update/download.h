// Fetching the version file, the release and its signature with libcurl.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct DownloadOptions {
    std::string caFile;          // empty: the system's certificate store
    bool allowHttp = false;      // plain http:// (also after a redirect) only when set
    int64_t sizeLimit = 0;       // bytes; a larger answer fails the download
    // Called with (received, expected total or 0) as data arrives.
    std::function<void(int64_t, int64_t)> progress;
};

// The file name a download is stored under: the text after the last "/" of the address (query
// and fragment left out). Empty when that text could not safely be a file name.
std::string DownloadFileName(const std::string& address);

// True when address uses a scheme the options allow (https, and http when allowed).
bool AddressAllowed(const std::string& address, const DownloadOptions& options);

// Downloads address to path (through path + ".part", renamed when complete, so path never
// holds half a file). Asks for a fresh copy, follows at most five redirects that stay on the
// allowed schemes, verifies certificates and gives up after a minute without progress.
// False, with nothing left at path, on any failure.
bool DownloadToFile(const std::string& address, const std::string& path, const DownloadOptions& options);
