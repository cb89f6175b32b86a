// Fuzzes the HTTP proxy's request handling: the request-line parser, the incremental head reader
// (fed in pieces whose sizes come from the input), the chunked-body framer and the title search.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/host_name.h"
#include "web/http_request.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void FuzzRequestLine(const uint8_t* data, std::size_t size) {
    std::vector<char> line(kHttpLineBufferSize, '\0');
    int length = static_cast<int>(size < kHttpLineCapacity ? size : kHttpLineCapacity);
    std::memcpy(line.data(), data, static_cast<std::size_t>(length));
    const int before = length;
    char host[kHostFieldSize];
    std::memset(host, 'x', sizeof host);
    int port = 80;
    const std::string url = RequestUrl(std::string_view(line.data(), static_cast<std::size_t>(length)));
    int kind = ParseRequestLine(line.data(), length, host, port);
    Check(kind >= kRequestInvalid && kind <= kRequestMms);
    Check(std::memchr(host, '\0', sizeof host) != nullptr);
    Check(length >= 0 && length <= before);
    // Whatever is accepted names a host that is a host name, already in its canonical form
    // (a second pass changes nothing), and the URL the filters see agrees.
    Check((kind == kRequestInvalid) == url.empty());
    if (kind == kRequestInvalid) return;
    Check(port > 0 && port <= 65535 && IsValidHostName(host));
    char again[kHostFieldSize];
    Check(CanonicalHostName(host, again, sizeof again) && std::strcmp(again, host) == 0);
    Check(url.find(host) != std::string::npos);
}

void FuzzHead(const uint8_t* data, std::size_t size) {
    if (size < 2) return;
    // The first byte chooses the options, the second the piece size.
    HeadOptions options;
    ProxyCredentials credentials;
    options.addForwardedFor = data[0] & 1;
    options.dropAcceptEncoding = data[0] & 2;
    options.credentials = &credentials;
    const std::size_t piece = 1 + data[1] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    size -= 2;

    RequestHead head;
    std::size_t offset = 0;
    HeadStatus status = HeadStatus::kNeedMore;
    while (status == HeadStatus::kNeedMore && offset < size) {
        std::size_t n = size - offset < piece ? size - offset : piece;
        std::size_t consumed = 0;
        status = head.Feed(bytes + offset, n, consumed, options);
        Check(consumed <= n);
        offset += consumed;
        if (status == HeadStatus::kNeedMore) Check(consumed == n);
    }
    Check(std::memchr(credentials.userName, '\0', sizeof credentials.userName) != nullptr);
    Check(std::memchr(credentials.password, '\0', sizeof credentials.password) != nullptr);
    if (status != HeadStatus::kComplete) return;

    std::string_view text = head.Text();
    Check(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n");
    Check(head.LineCount() <= kMaxHeadLines + 2);
    std::size_t total = 0;
    for (int i = 0; i < head.LineCount(); ++i) {
        std::string_view line = head.Line(i);
        Check(line.size() >= 2 && line.substr(line.size() - 2) == "\r\n");
        total += line.size();
    }
    Check(total == text.size());
    // Every forwarded field line is "token:": no fold, no blank before the colon.
    for (int i = 1; i + 1 < head.LineCount(); ++i) {
        std::string_view line = head.Line(i);
        std::size_t colon = line.find(':');
        Check(colon != std::string_view::npos && colon > 0);
        Check(line.substr(0, colon).find_first_of(" \t") == std::string_view::npos);
    }
    head.InsertBeforeEmptyLine("Proxy-Authorization: Basic eDp5\r\n");
    Check(head.Line(head.LineCount() - 1) == "\r\n");

    if (head.Chunked()) {
        ChunkedBodyFramer framer;
        std::size_t taken = framer.Feed(bytes + offset, size - offset);
        Check(taken <= size - offset);
    }
    char title[kHttpLineBufferSize];
    CaptureTitle(bytes, size, title, sizeof title);
    Check(std::memchr(title, '\0', sizeof title) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzRequestLine(data, size);
    FuzzHead(data, size);
    return 0;
}
