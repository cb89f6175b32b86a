// Helpers of FileCache that need no template.
#include "config/file_cache.h"

#include "platform/file_io.h"

namespace {
constexpr std::size_t kMaxCachedFileSize = 16u << 20;
}

std::string ReadCachedFileContent(const std::string& path, bool& ok) {
    std::string content;
    ok = ReadRegularFile(path, kMaxCachedFileSize, content);
    return content;
}

// True when the file changed less than a second before it was parsed: a further change in the
// same timestamp tick would then go unnoticed, so such a parse is not trusted.
bool IsRecentChange(const timespec& modified, const timespec& parsedAt) {
    long long modifiedNs = static_cast<long long>(modified.tv_sec) * 1000000000LL + modified.tv_nsec;
    long long parsedNs = static_cast<long long>(parsedAt.tv_sec) * 1000000000LL + parsedAt.tv_nsec;
    return parsedNs - modifiedNs < 1000000000LL;
}
