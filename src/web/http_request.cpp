// Request-line parsing, head reading with header rewriting, chunked-body framing and the small
// text helpers of the HTTP proxy. No I/O.
#include "web/http_request.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/host_name.h"
#include "runtime/listening_service.h"

namespace {

// Folds ASCII letters only and ignores the locale, so header names and schemes compare the same
// way everywhere.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// Position of needle in text at or after from, letter case ignored; npos when absent.
std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.empty() || text.size() < needle.size()) return std::string_view::npos;
    const char first = Lower(needle[0]);
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        // The first character is compared on its own so that the full comparison runs only at
        // likely positions.
        if (Lower(text[i]) == first && EqualNoCase(text.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view v) {
    while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
    while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
    return v;
}

// RFC 9110 token characters, the only ones a field name may have.
bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating zero of its string, so a NUL has to be excluded first or
    // it would pass as a token character.
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// "name:value" with a token name that ends right at the colon; a line that begins with a blank
// is the continuation of a folded field.
bool IsFieldLine(std::string_view line) {
    const std::size_t colon = line.find(':');
    // A colon at position 0 would mean an empty name. Because a blank is no token character, the
    // loop below also refuses "Host : x".
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (char c : line.substr(0, colon)) {
        if (!IsTokenChar(c)) return false;
    }
    return true;
}

// The value of a header line (without its line end) when the line names the header.
bool HeaderValue(std::string_view line, std::string_view name, std::string_view& value) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    if (!EqualNoCase(line.substr(0, name.size()), name)) return false;
    // The value is a view into the line itself, even when it is empty. EndLine relies on this to
    // work out the value's offset in text_.
    value = Trim(line.substr(name.size() + 1));
    return true;
}

// Cuts text that is too long and always terminates the result; capacity must be at least 1, or
// capacity - 1 would wrap around.
void CopyField(std::string_view text, char* out, std::size_t capacity) {
    std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// A whole decimal port; 0 when text is not one.
int ParsePort(std::string_view text) {
    // Five digits give at most 99999, which fits an int, so the range check can wait until the
    // end. Zero stands both for a written 0 and for bad text; ParseHostPort tells the two apart.
    if (text.empty() || text.size() > 5) return 0;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value <= 65535 ? value : 0;
}

struct Scheme {
    std::string_view prefix;
    int kind;
    int port;
};

// No prefix here begins another one, so the order of the entries does not affect which scheme
// matches.
constexpr Scheme kSchemes[] = {
    {"http://", kRequestHttp, 80},  {"ftp://", kRequestFtp, 21},   {"gopher://", kRequestGopher, 70},
    {"rtsp://", kRequestRtsp, 554}, {"mms://", kRequestMms, 1755},
};

// What a request line's target names, in the spelling the filters, the log and the connector
// share.
struct Target {
    int kind = kRequestInvalid;
    // The string_view members point into the line that was parsed and are valid only while it
    // stays unchanged; host is a copy of its own.
    std::string_view method;
    std::string_view scheme;     // "http://" as written; empty for CONNECT
    char host[kHostFieldSize] = {};
    int port = 0;
    bool portWritten = false;    // the URL gives a port of its own
    std::string_view rest;       // path and query after the authority, possibly empty
};

// host[:port] as a URL's authority or a CONNECT target carries it; the host goes to out in its
// canonical spelling. port keeps its default unless digits follow the last ":" (an empty port
// keeps the default too, and so does 0 in a URL); anything else there is refused.
bool ParseHostPort(std::string_view text, bool connect, Target& out) {
    const std::size_t colon = text.rfind(':');
    std::string_view hostPart = text;
    if (colon != std::string_view::npos) {
        hostPart = text.substr(0, colon);
        const std::string_view digits = text.substr(colon + 1);
        if (connect && digits.empty()) return false;
        if (!digits.empty()) {
            const int value = ParsePort(digits);
            if (value == 0 && (connect || digits.find_first_not_of('0') != std::string_view::npos))
                return false;
            if (value != 0) {
                out.port = value;
                out.portWritten = true;
            }
        }
    }
    return CanonicalHostName(hostPart, out.host, sizeof out.host);
}

// Splits the request line (it must hold "\r\n" and two spaces before it) and reads its target.
// An absolute URL's authority runs from after "//" to the first "/" or "?" (RFC 3986); userinfo
// before its last "@" is dropped. A fragment never belongs in a request target and is refused.
bool ParseTarget(std::string_view text, Target& out) {
    const std::size_t end = text.find("\r\n");
    const std::size_t space1 = text.find(' ');
    // Both spaces must come before the line end; otherwise a blank in a later line could be taken
    // for a separator of this one.
    if (end == std::string_view::npos || space1 == std::string_view::npos || space1 > end) return false;
    const std::size_t space2 = text.find(' ', space1 + 1);
    if (space2 == std::string_view::npos || space2 > end) return false;
    out.method = text.substr(0, space1);
    const std::string_view target = text.substr(space1 + 1, space2 - space1 - 1);
    if (target.find('#') != std::string_view::npos) return false;

    if (EqualNoCase(out.method, "CONNECT")) {
        // Set before the host is parsed, so a CONNECT target without any colon keeps 443.
        out.port = 443;
        if (!ParseHostPort(target, true, out)) return false;
        out.kind = kRequestConnect;
        return true;
    }
    const Scheme* scheme = nullptr;
    for (const Scheme& s : kSchemes) {
        if (StartsWithNoCase(target, s.prefix)) {
            scheme = &s;
            break;
        }
    }
    if (scheme == nullptr) return false;
    out.scheme = target.substr(0, scheme->prefix.size());
    const std::string_view afterScheme = target.substr(scheme->prefix.size());
    std::size_t authorityEnd = afterScheme.find_first_of("/?");
    if (authorityEnd == std::string_view::npos) authorityEnd = afterScheme.size();
    std::string_view authority = afterScheme.substr(0, authorityEnd);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    out.port = scheme->port;
    if (!ParseHostPort(authority, false, out)) return false;
    // When the URL has no path, rest is empty but still points just past the authority, and
    // ParseRequestLine uses that position to find the version.
    out.rest = afterScheme.substr(authorityEnd);
    // The kind is set only after everything else has parsed, so a refused target keeps
    // kRequestInvalid.
    out.kind = scheme->kind;
    return true;
}

}  // namespace

// Rewrites the line in place and reports its new length. The host buffer must hold kHostFieldSize
// bytes, since the whole field is copied. On a refusal host is empty, while port and the line keep
// what they held. RTSP and MMS lines are left as they came.
int ParseRequestLine(char* line, int& length, char* host, int& port) {
    host[0] = '\0';
    if (line == nullptr || length <= 0) return kRequestInvalid;
    const std::string_view text(line, static_cast<std::size_t>(length));
    // Code that reads the line as a C string would stop at a NUL and see a different request than
    // code that goes by length.
    if (text.find('\0') != std::string_view::npos) return kRequestInvalid;
    Target target;
    if (!ParseTarget(text, target)) return kRequestInvalid;
    std::memcpy(host, target.host, kHostFieldSize);
    port = target.port;
    if (target.kind == kRequestConnect) {
        // A CONNECT line is meant for the proxy alone, so an empty line is handed back in its
        // place.
        line[0] = '\0';
        length = 0;
        return kRequestConnect;
    }
    if (target.kind == kRequestHttp || target.kind == kRequestFtp || target.kind == kRequestGopher) {
        // Origin form: the method, then the path ("/" when the URL has none, also before a
        // query), then the version and the line end. The result is shorter than the original
        // (the scheme and host are gone), so it is built in place from the front.
        const std::size_t restAt = static_cast<std::size_t>(target.rest.data() - line);
        std::size_t at = target.method.size() + 1;
        if (target.rest.empty() || target.rest.front() != '/') line[at++] = '/';
        // Source and target can overlap, hence memmove. The block moved includes the version and
        // the line end.
        std::memmove(line + at, line + restAt, static_cast<std::size_t>(length) - restAt);
        at += static_cast<std::size_t>(length) - restAt;
        line[at] = '\0';
        length = static_cast<int>(at);
    }
    return target.kind;
}

// Builds the URL from the same ParseTarget result that ParseRequestLine uses, so the filters and
// the log see the host that is connected to. The result is empty for a line that ParseRequestLine
// would refuse too.
std::string RequestUrl(std::string_view line) {
    if (line.find('\0') != std::string_view::npos) return {};
    Target target;
    if (!ParseTarget(line, target)) return {};
    std::string url;
    url.reserve(kHttpLineBufferSize);
    url.append(target.scheme);
    url.append(target.host);
    if (target.portWritten || target.kind == kRequestConnect) {
        url.push_back(':');
        url.append(std::to_string(target.port));
    }
    url.append(target.rest);
    return url;
}

bool GetHeaderValue(const char* line, const char* name, char* value, std::size_t capacity) {
    if (capacity > 0) value[0] = '\0';
    std::string_view text(line);
    std::string_view header(name);
    if (text.size() <= header.size() || text[header.size()] != ':') return false;
    if (!EqualNoCase(text.substr(0, header.size()), header)) return false;
    // With no room for a value the call is a plain test for the header's presence.
    if (capacity == 0) return true;
    std::size_t n = 0;
    for (char c : text.substr(header.size() + 1)) {
        // Blanks are skipped only until the first character is stored, so those inside the value
        // survive, while line ends are dropped wherever they stand.
        if (c == '\r' || c == '\n' || (n == 0 && IsBlank(c))) continue;
        if (n + 1 < capacity) value[n++] = c;
    }
    while (n > 0 && IsBlank(value[n - 1])) --n;
    value[n] = '\0';
    return true;
}

// Both tags must lie within this one block, and the opening tag must carry no attributes. An empty
// title still counts as found, and one that is too long is cut to fit.
bool CaptureTitle(const char* text, std::size_t length, char* title, std::size_t capacity) {
    if (capacity > 0) title[0] = '\0';
    std::string_view block(text, length);
    std::size_t open = FindNoCase(block, "<title>", 0);
    if (open == std::string_view::npos) return false;
    std::size_t from = open + 7;
    std::size_t close = FindNoCase(block, "</title>", from);
    if (close == std::string_view::npos) return false;
    std::size_t n = 0;
    for (std::size_t i = from; i < close; ++i) {
        char c = block[i];
        // Line breaks are left out so that the title stays on one line when it is appended to the
        // request text for the log.
        if (c == '\r' || c == '\n' || c == '\0') continue;
        if (n + 1 < capacity) title[n++] = c;
    }
    if (capacity > 0) title[n] = '\0';
    return true;
}

// The result is true for any enabled route, even one without a login, where out stays empty.
// Callers have to look at out itself to know whether there is a line to insert.
bool BuildUpstreamAuthHeader(const CascadeRoute& route, char* out, std::size_t capacity) {
    if (capacity > 0) out[0] = '\0';
    if (!route.enabled) return false;
    if (route.needAuth) {
        char pair[2 * kRouteTextSize + 2];
        int n = std::snprintf(pair, sizeof pair, "%s:%s", route.userName, route.password);
        if (n < 0) n = 0;
        // snprintf returns the length it wanted to write, so after a cut the count is brought back
        // to what pair really holds, without its terminator.
        if (n >= static_cast<int>(sizeof pair)) n = static_cast<int>(sizeof pair) - 1;
        char encoded[kHttpLineBufferSize];
        ListeningService::Base64Encode(reinterpret_cast<const unsigned char*>(pair), n, encoded,
                                       sizeof encoded);
        std::snprintf(out, capacity, "Proxy-Authorization: Basic %s\r\n", encoded);
    }
    return true;
}

std::string RefusalAnswer(std::string_view notice) {
    char head[160];
    // The fixed text takes 105 bytes and a 64-bit size at most 20 digits, so the head fits its
    // buffer and n never exceeds what was written.
    int n = std::snprintf(head, sizeof head,
                          "HTTP/1.0 403 Forbidden\r\nServer: Qorvane\r\nContent-Type: text/html\r\n"
                          "Content-Length: %zu\r\nConnection: close\r\n\r\n",
                          notice.size());
    std::string answer(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    answer.append(notice);
    return answer;
}

// --- RequestHead ---

void RequestHead::Reset() {
    // Feed only ever appends, so this must run before each new head on a connection that carries
    // several requests.
    text_.clear();
    lineCount_ = 0;
    linesRead_ = 0;
    partial_ = 0;
    contentLength_ = 0;
    sawContentLength_ = false;
    chunked_ = false;
    sawTransferEncoding_ = false;
    forwardedForAdded_ = false;
    referer_.clear();
    forwardedFor_.clear();
}

// A line runs up to the start of the next stored one and includes its "\r\n". The view becomes
// invalid as soon as text_ changes.
std::string_view RequestHead::Line(int index) const {
    if (index < 0 || index >= lineCount_) return {};
    std::size_t start = lineStart_[index];
    std::size_t end = index + 1 < lineCount_ ? lineStart_[index + 1] : text_.size();
    return std::string_view(text_).substr(start, end - start);
}

// Takes input in pieces of any size; partial_ remembers how much of an unfinished line is already
// in text_. consumed tells the caller how many bytes to remove from the socket, and it stops right
// after the empty line, so a body is not touched.
HeadStatus RequestHead::Feed(const char* data, std::size_t length, std::size_t& consumed,
                             const HeadOptions& options) {
    consumed = 0;
    while (consumed < length) {
        const char* at = data + consumed;
        const std::size_t left = length - consumed;
        const char* lf = static_cast<const char*>(std::memchr(at, '\n', left));
        const std::size_t take = lf ? static_cast<std::size_t>(lf - at) + 1 : left;
        if (std::memchr(at, '\0', take)) return HeadStatus::kBadByte;
        // The text of a line is at most kMaxHeadLineText characters, plus CR and LF.
        if (partial_ + take > static_cast<std::size_t>(kMaxHeadLineText) + 2) return HeadStatus::kLineTooLong;
        text_.append(at, take);
        partial_ += take;
        consumed += take;
        if (!lf) return HeadStatus::kNeedMore;
        HeadStatus status = EndLine(options);
        // kNeedMore from EndLine means that the line was accepted and the next one may follow; a
        // complete head or an error ends the call.
        if (status != HeadStatus::kNeedMore) return status;
    }
    return HeadStatus::kNeedMore;
}

HeadStatus RequestHead::EndLine(const HeadOptions& options) {
    const std::size_t start = text_.size() - partial_;
    partial_ = 0;
    std::size_t textLength = text_.size() - start - 1;  // without the LF
    // A line that ends in a bare LF is accepted, and the steps below give it a proper "\r\n".
    if (textLength > 0 && text_[start + textLength - 1] == '\r') --textLength;
    // Feed allows two bytes for CR and LF, so a line with a bare LF can still hold one character
    // too many here.
    if (textLength > static_cast<std::size_t>(kMaxHeadLineText)) return HeadStatus::kLineTooLong;
    // A CR inside a line might be read as a line end by the next hop, so the head is refused.
    if (std::memchr(text_.data() + start, '\r', textLength)) return HeadStatus::kBadByte;
    text_.resize(start + textLength);
    text_.append("\r\n", 2);
    if (textLength == 0) return FinishHead(options);
    // linesRead_ also counts the lines dropped below, which lineCount_ does not, so a client
    // cannot send dropped headers without end.
    if (++linesRead_ > kMaxHeadLinesRead) return HeadStatus::kTooManyLines;
    if (lineCount_ == 0) return KeepLine(start);  // the request line

    const std::string_view line = std::string_view(text_).substr(start, textLength);
    if (!IsFieldLine(line)) return HeadStatus::kBadFieldLine;
    std::string_view value;
    if (HeaderValue(line, "Proxy-Authorization", value)) {
        // Only the Basic scheme is decoded. With another scheme, or decoded text without a colon,
        // the caller's credentials stay as they were, yet the line is removed all the same.
        if (options.credentials && StartsWithNoCase(value, "Basic ")) {
            std::string_view encoded = value.substr(6);
            while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
            char input[kMaxCredentialsText + 1];
            CopyField(encoded, input, sizeof input);
            char decoded[kCredentialSize];
            ListeningService::Base64Decode(input, decoded, sizeof decoded);
            // The first colon separates the two parts, so "bob:a:b" gives the user bob and the
            // password "a:b".
            if (char* colon = std::strchr(decoded, ':')) {
                *colon = '\0';
                CopyField(decoded, options.credentials->userName, kCredentialSize);
                CopyField(colon + 1, options.credentials->password, kCredentialSize);
            }
        }
        text_.resize(start);  // never forwarded
        return HeadStatus::kNeedMore;
    }
    if (HeaderValue(line, "Content-Length", value)) {
        // Eighteen digits always fit an int64_t, so the sum below needs no overflow check.
        if (value.empty() || value.size() > 18) return HeadStatus::kBadContentLength;
        int64_t number = 0;
        for (char c : value) {
            if (c < '0' || c > '9') return HeadStatus::kBadContentLength;
            number = number * 10 + (c - '0');
        }
        // A repeated header is tolerated only when it gives the same number, since two different
        // lengths would leave the end of the body open.
        if (sawContentLength_ && number != contentLength_) return HeadStatus::kBadContentLength;
        sawContentLength_ = true;
        contentLength_ = number;
        return KeepLine(start);
    }
    if (HeaderValue(line, "Transfer-Encoding", value)) {
        std::size_t comma = value.rfind(',');
        std::string_view last = Trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
        // Only the last coding matters for finding the end of the body: "gzip, chunked" is
        // accepted, "chunked, gzip" is not.
        if (!EqualNoCase(last, "chunked")) return HeadStatus::kBadTransferEncoding;
        sawTransferEncoding_ = true;
        chunked_ = true;
        return KeepLine(start);
    }
    if (HeaderValue(line, "Proxy-Connection", value)) {
        // "Connection: " is shorter than "Proxy-Connection:", so the value moves forward.
        static constexpr std::string_view kConnection = "Connection: ";
        // The offset is taken before text_ is modified, because value is a view into it. The value
        // starts at least 17 bytes into the line and the new name takes 12, so the copy below
        // cannot overwrite it.
        const std::size_t valueAt = static_cast<std::size_t>(value.data() - text_.data());
        const std::size_t valueLength = value.size();
        std::memcpy(&text_[start], kConnection.data(), kConnection.size());
        std::memmove(&text_[start + kConnection.size()], &text_[valueAt], valueLength);
        text_.resize(start + kConnection.size() + valueLength);
        text_.append("\r\n", 2);
        return KeepLine(start);
    }
    if (HeaderValue(line, "Referer", value)) {
        referer_.assign(value);
        return KeepLine(start);
    }
    // Without this header servers normally answer uncompressed, and CaptureTitle can only find its
    // tags in plain text.
    if (options.dropAcceptEncoding && HeaderValue(line, "Accept-Encoding", value)) {
        text_.resize(start);
        return HeadStatus::kNeedMore;
    }
    if (HeaderValue(line, "X-Forwarded-For", value)) forwardedFor_.assign(value);
    return KeepLine(start);
}

HeadStatus RequestHead::KeepLine(std::size_t start) {
    // Only lines that are kept count here. FinishHead then stores up to two more without a check,
    // so lineStart_ must have room beyond kMaxHeadLines.
    if (lineCount_ >= kMaxHeadLines) return HeadStatus::kTooManyLines;
    lineStart_[lineCount_++] = static_cast<uint32_t>(start);
    return HeadStatus::kNeedMore;
}

HeadStatus RequestHead::FinishHead(const HeadOptions& options) {
    // With both headers present, two hops could disagree on where the body ends. The test waits
    // until here because the headers may come in either order.
    if (chunked_ && sawContentLength_) return HeadStatus::kBadTransferEncoding;
    std::size_t emptyAt = text_.size() - 2;
    if (options.addForwardedFor) {
        // The address is read byte by byte in memory order, so clientIp has to be in network byte
        // order.
        const unsigned char* ip = reinterpret_cast<const unsigned char*>(&options.clientIp);
        char address[16];
        std::snprintf(address, sizeof address, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
        char line[kMaxForwardedForChain + 64];
        // The client's address is appended to the chain received; a chain over the limit is
        // discarded and the new one starts with this address alone.
        if (!forwardedFor_.empty() && forwardedFor_.size() <= kMaxForwardedForChain) {
            std::snprintf(line, sizeof line, "X-Forwarded-For: %s,%s\r\n", forwardedFor_.c_str(), address);
        } else {
            std::snprintf(line, sizeof line, "X-Forwarded-For: %s\r\n", address);
        }
        text_.insert(emptyAt, line);
        lineStart_[lineCount_++] = static_cast<uint32_t>(emptyAt);
        emptyAt += std::strlen(line);
        forwardedForAdded_ = true;
    }
    // The empty line is stored as the last entry, and InsertBeforeEmptyLine depends on finding it
    // there.
    lineStart_[lineCount_++] = static_cast<uint32_t>(emptyAt);
    return HeadStatus::kComplete;
}

void RequestHead::ReplaceFirstLine(std::string_view line) {
    if (lineCount_ == 0) return;
    // Must be measured before the replacement, because Line(0) derives its end from the start of
    // the second line.
    const std::size_t oldLength = Line(0).size();
    text_.replace(0, oldLength, line);
    const long delta = static_cast<long>(line.size()) - static_cast<long>(oldLength);
    // All later starts move by the same difference: when a 31-byte line becomes 20 bytes, delta is
    // -11 and the second line now starts at 20.
    for (int i = 1; i < lineCount_; ++i) lineStart_[i] = static_cast<uint32_t>(lineStart_[i] + delta);
}

// Works only on a complete head, and line must bring its own "\r\n". When the table of line starts
// is full, nothing is inserted and the caller is not told.
void RequestHead::InsertBeforeEmptyLine(std::string_view line) {
    if (lineCount_ == 0 || lineCount_ >= kMaxStoredLines) return;
    const std::size_t at = lineStart_[lineCount_ - 1];
    text_.insert(at, line);
    lineStart_[lineCount_] = static_cast<uint32_t>(at + line.size());
    ++lineCount_;
}

// --- ChunkedBodyFramer ---

namespace {
// Fifteen hexadecimal digits are 60 bits, so an accepted size cannot overflow the 64-bit
// remaining_. Leading zeros count as digits too.
constexpr int kMaxChunkSizeDigits = 15;
constexpr std::size_t kMaxChunkLine = kHttpLineCapacity;
constexpr int kMaxTrailerLines = kMaxHeadLines;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// Finds out how many bytes of data belong to the body without changing them. The state is kept
// between calls, so input may be split at any point. For "4\r\nWiki\r\n0\r\n\r\n" it returns 14
// and is done, leaving whatever follows to the next request. After a failure the count includes
// the offending byte, so callers check Failed() before they use it.
std::size_t ChunkedBodyFramer::Feed(const char* data, std::size_t length) {
    std::size_t i = 0;
    while (i < length && state_ != State::kDone && state_ != State::kFailed) {
        // Chunk data is skipped in one step, whatever bytes it holds; only the framing around it
        // goes through the switch.
        if (state_ == State::kData) {
            std::size_t take = length - i;
            if (take > remaining_) take = static_cast<std::size_t>(remaining_);
            remaining_ -= take;
            i += take;
            if (remaining_ == 0) state_ = State::kDataCr;
            continue;
        }
        const char c = data[i++];
        switch (state_) {
            case State::kSize: {
                int digit = HexValue(c);
                if (digit >= 0) {
                    if (++sizeDigits_ > kMaxChunkSizeDigits) state_ = State::kFailed;
                    // Each digit shifts the size by four bits: "1A" gives 1, then 1 * 16 + 10 =
                    // 26.
                    remaining_ = remaining_ * 16 + static_cast<uint64_t>(digit);
                } else if (sizeDigits_ == 0) {
                    state_ = State::kFailed;
                } else if (c == ';' || c == ' ' || c == '\t') {
                    state_ = State::kExtension;
                    // Starts with the digits and the separator already read, so the limit applies
                    // to the whole size line and not just to the extension.
                    lineLength_ = static_cast<std::size_t>(sizeDigits_) + 1;
                } else if (c == '\r') {
                    state_ = State::kSizeLf;
                } else {
                    state_ = State::kFailed;
                }
                break;
            }
            case State::kExtension:
                if (c == '\r') {
                    state_ = State::kSizeLf;
                } else if (c == '\n' || c == '\0' || ++lineLength_ > kMaxChunkLine) {
                    state_ = State::kFailed;
                }
                break;
            case State::kSizeLf:
                if (c != '\n') {
                    // A chunk of size zero is the last one and has no data; trailer lines or the
                    // final empty line come next.
                    state_ = State::kFailed;
                } else if (remaining_ == 0) {
                    state_ = State::kTrailer;
                    lineLength_ = 0;
                } else {
                    state_ = State::kData;
                }
                break;
            case State::kDataCr:
                // The data must be followed by exactly "\r\n", which exposes a chunk whose stated
                // size does not match its content.
                state_ = c == '\r' ? State::kDataLf : State::kFailed;
                break;
            case State::kDataLf:
                if (c == '\n') {
                    state_ = State::kSize;
                    sizeDigits_ = 0;
                    remaining_ = 0;
                } else {
                    state_ = State::kFailed;
                }
                break;
            case State::kTrailer:
                if (c == '\r') {
                    state_ = State::kTrailerLf;
                } else if (c == '\n' || c == '\0' || ++lineLength_ > kMaxChunkLine) {
                    state_ = State::kFailed;
                }
                break;
            case State::kTrailerLf:
                if (c != '\n') {
                    state_ = State::kFailed;
                } else if (lineLength_ == 0) {
                    state_ = State::kDone;
                } else if (++trailerLines_ > kMaxTrailerLines) {
                    state_ = State::kFailed;
                } else {
                    state_ = State::kTrailer;
                    lineLength_ = 0;
                }
                break;
            default:
                break;
        }
    }
    return i;
}
