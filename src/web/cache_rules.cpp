// The web cache's rules.
#include "web/cache_rules.h"

#include <strings.h>

#include <cctype>
#include <charconv>
#include <cstdio>

#include "web/http_request.h"

namespace {

// Turns heads into decisions for the cache, with no I/O and no state kept between calls. Small
// helpers split a head into lines, match header names without regard to case and pick out values;
// ParseResponseHead runs them once over an answer's head and gathers the results in ResponseFacts.
// ResponseMayStore and ResponseHasBody judge those facts, while IsFresh and KeepsConnection take
// the raw head and parse it again. The request rules read the lines of a RequestHead instead.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The value of a "name: value" line when its name is name (any letter case).
bool HeaderValue(std::string_view line, std::string_view name, std::string_view& value) {
    // The colon must directly follow the name, so a longer header that merely begins with it does
    // not match. This length check also keeps the comparison below inside the line.
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    if (strncasecmp(line.data(), name.data(), name.size()) != 0) return false;
    // The value is a view into the caller's line and lives only as long as that text.
    value = Trim(line.substr(name.size() + 1));
    return true;
}

// Matches anywhere in the text, not by whole directive: in "max-age=0, no-store" the word is found
// at offset 11.
bool ContainsNoCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return true;
    }
    return false;
}

// Calls visit(line) for each line of a head, without its line end.
template <typename Visit>
void ForEachLine(std::string_view head, Visit visit) {
    while (!head.empty()) {
        std::size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        // Both CRLF and bare LF endings are accepted here. The empty line that ends a head is
        // visited too, and matches no header name.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        visit(line);
        if (end == std::string_view::npos) break;
        head.remove_prefix(end + 1);
    }
}

bool IsChunkedCodingLine(std::string_view line) {
    std::string_view value;
    // The value is copied because a view has no terminating NUL, which strcasecmp needs. The whole
    // value must be "chunked"; a list of codings does not match.
    return HeaderValue(line, "Transfer-Encoding", value) && strcasecmp(std::string(value).c_str(), "chunked") == 0;
}

int ParseStatus(std::string_view line) {
    // Twelve characters is the shortest usable line: "HTTP/1.1 200" has its space at 8 and its
    // digits at 9 to 11.
    if (line.size() < 12 || line.substr(0, 5) != "HTTP/" ) return 0;
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space + 4 > line.size()) return 0;
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
        status = status * 10 + (line[i] - '0');
    }
    // Rejects a fourth digit, so "HTTP/1.1 2000" yields 0 rather than 200.
    if (space + 4 < line.size() && line[space + 4] != ' ') return 0;
    return status;
}

// Walks the comma-separated list and can set both flags: "Accept-Encoding, User-Agent" sets
// varyEncoding, then varyOther. Empty items are skipped.
void NoteVary(std::string_view value, ResponseFacts& facts) {
    while (!value.empty()) {
        std::size_t comma = value.find(',');
        std::string_view field = Trim(value.substr(0, comma));
        // Comparing the size first makes this an exact match and stops strncasecmp from reading
        // past the field.
        if (field.size() == 15 && strncasecmp(field.data(), "accept-encoding", 15) == 0) {
            facts.varyEncoding = true;
        } else if (!field.empty()) {
            facts.varyOther = true;
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
}

}  // namespace

ResponseFacts ParseResponseHead(std::string_view head) {
    ResponseFacts facts;
    bool first = true;
    ForEachLine(head, [&](std::string_view line) {
        if (first) {
            facts.status = ParseStatus(line);
            first = false;
            return;
        }
        std::string_view value;
        if (HeaderValue(line, "Content-Length", value)) {
            int64_t length = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
            // The number must fill the whole value: "12a", a negative or an overflowing number
            // gives -1, the same as no header. A later Content-Length line replaces an earlier
            // one.
            facts.contentLength = error == std::errc() && end == value.data() + value.size() && length >= 0 ? length : -1;
        } else if (IsChunkedCodingLine(line)) {
            facts.chunked = true;
        } else if (HeaderValue(line, "Cache-Control", value)) {
            if (ContainsNoCase(value, "no-store") || ContainsNoCase(value, "private")) facts.noStore = true;
        } else if (HeaderValue(line, "Pragma", value)) {
            if (ContainsNoCase(value, "no-cache")) facts.pragmaNoCache = true;
        } else if (HeaderValue(line, "Set-Cookie", value)) {
            facts.setsCookie = true;
        } else if (HeaderValue(line, "Connection", value)) {
            if (ContainsNoCase(value, "close")) facts.connectionClose = true;
        } else if (HeaderValue(line, "Vary", value)) {
            NoteVary(value, facts);
        } else if (HeaderValue(line, "Content-Encoding", value)) {
            if (!value.empty() && strcasecmp(std::string(value).c_str(), "identity") != 0) facts.encoded = true;
        }
    });
    return facts;
}

std::string CacheUrl(const char* host, int port, std::string_view path) {
    char prefix[kHostFieldSize + 32];
    if (port == 80) {
        std::snprintf(prefix, sizeof prefix, "http://%s", host);
    } else {
        // The port becomes part of the key, so the same host and path on 80 and on 8080 are
        // separate entries. The path is appended outside the fixed buffer and is not limited by
        // it.
        std::snprintf(prefix, sizeof prefix, "http://%s:%d", host, port);
    }
    std::string url(prefix);
    url.append(path);
    return url;
}

bool RequestMayUseCache(const RequestHead& head, bool loadFromCache) {
    if (loadFromCache) return true;
    // Starts at 1 to pass over the request line.
    for (int i = 1; i < head.LineCount(); ++i) {
        std::string_view value;
        if (HeaderValue(head.Line(i), "Pragma", value) && ContainsNoCase(value, "no-cache")) return false;
    }
    return true;
}

bool RequestMayStore(const RequestHead& head) {
    if (head.ContentLength() > 0 || head.Chunked()) return false;
    // The trailing space makes this the exact, case-sensitive method; HEAD and POST fail here.
    if (head.FirstLine().substr(0, 4) != "GET ") return false;
    for (int i = 1; i < head.LineCount(); ++i) {
        std::string_view value;
        if (HeaderValue(head.Line(i), "Authorization", value)) return false;
    }
    return true;
}

bool ResponseMayStore(const ResponseFacts& facts) {
    // Vary on Accept-Encoding alone is tolerated for a plain body, but with an encoded one the
    // copy would reach clients that did not ask for that coding.
    if (facts.varyOther || (facts.varyEncoding && facts.encoded)) return false;
    return facts.status == 200 && !facts.noStore && !facts.setsCookie;
}

// Later tests override earlier ones: a 404 with Content-Length 12 has a body, a 200 with length 0
// has none, and chunked coding settles it as true whatever came before.
bool ResponseHasBody(const ResponseFacts& facts) {
    bool body = facts.status >= 200 && facts.status <= 299;
    if (facts.contentLength >= 0) body = facts.contentLength != 0;
    if (facts.chunked) body = true;
    return body;
}

bool IsFresh(int64_t syncTime, int64_t now, int timeoutMinutes, std::string_view head, bool loadFromCache) {
    if (loadFromCache) return true;
    if (now < syncTime) return false;
    // Division drops the seconds: with a time-out of 2, a copy 119 seconds old counts as 1 minute
    // and is fresh, while at 120 seconds it is stale. A time-out of 0 leaves no copy fresh.
    const int64_t ageMinutes = (now - syncTime) / 60;
    if (ageMinutes >= timeoutMinutes) return false;
    return !ParseResponseHead(head).pragmaNoCache;
}

bool ValidStoredHead(std::string_view head) {
    if (head.size() > kMaxResponseHead || head.substr(0, 5) != "HTTP/") return false;
    // The size test must come first, since substr throws when its start lies beyond the end, as it
    // would for a head shorter than four characters.
    if (head.size() < 9 || head.substr(head.size() - 4) != "\r\n\r\n") return false;
    for (std::size_t i = 0; i < head.size(); ++i) {
        const char c = head[i];
        if (c == '\0') return false;
        // Together these two tests require CR and LF to occur only as a pair.
        if (c == '\n' && (i == 0 || head[i - 1] != '\r')) return false;
        if (c == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')) return false;
    }
    // The ending checked above guarantees that a CR is found.
    return ParseStatus(head.substr(0, head.find('\r'))) != 0;
}

bool KeepsConnection(const RequestHead& request, std::string_view head, int64_t bodySize) {
    const ResponseFacts facts = ParseResponseHead(head);
    // A missing or malformed length is -1 and so cannot equal a real body size. Without exact
    // framing the client could tell the end of the body only by the close.
    if (facts.contentLength != bodySize || facts.chunked || facts.connectionClose) return false;
    std::string_view first = request.FirstLine();
    while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) first.remove_suffix(1);
    const bool http11 = first.size() >= 9 && first.substr(first.size() - 9) == " HTTP/1.1";
    const bool http10 = first.size() >= 9 && first.substr(first.size() - 9) == " HTTP/1.0";
    // HTTP/1.1 starts out as staying open; everything else starts out as closing, and only
    // HTTP/1.0 can be turned round by keep-alive.
    bool close = !http11, keepAlive = false;
    for (int i = 1; i < request.LineCount(); ++i) {
        std::string_view value;
        if (!HeaderValue(request.Line(i), "Connection", value)) continue;
        // A close on any Connection line wins at once, even if keep-alive was seen before it.
        if (ContainsNoCase(value, "close")) return false;
        if (ContainsNoCase(value, "keep-alive")) keepAlive = true;
    }
    if (http10 && keepAlive) close = false;
    return !close;
}

std::string HeadForClient(std::string_view head) {
    std::string out;
    out.reserve(head.size());
    while (!head.empty()) {
        std::size_t end = head.find('\n');
        std::size_t next = end == std::string_view::npos ? head.size() : end + 1;
        std::string_view line = head.substr(0, next);
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
        // The test uses the line without its ending, but the original bytes are copied, so line
        // ends and the closing empty line survive unchanged.
        if (!IsChunkedCodingLine(bare)) out.append(line);
        head.remove_prefix(next);
    }
    return out;
}
