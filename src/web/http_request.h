// The HTTP proxy's pure request handling: request-line parsing and rewriting, the incremental
// request-head reader with its header rewriting, the chunked-body framer, title capture and the
// upstream authorization line. Nothing here touches a socket, so all of it is unit-tested and
// fuzzed directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/cascade_route.h"

// What a request line asks for.
enum RequestKind : int {
    kRequestInvalid = 0,
    kRequestHttp = 1,
    kRequestFtp = 2,
    kRequestGopher = 3,
    kRequestConnect = 4,
    kRequestRtsp = 5,
    kRequestMms = 6,
};

// The line buffer of a request head: each line is read with this capacity, so its text (without
// the CRLF) holds at most kHttpLineCapacity - 3 characters.
inline constexpr int kHttpLineCapacity = 4096;
inline constexpr int kHttpLineBufferSize = kHttpLineCapacity + 1;
inline constexpr int kMaxHeadLineText = kHttpLineCapacity - 3;
// The host field written by ParseRequestLine (1023 characters and the NUL).
inline constexpr std::size_t kHostFieldSize = 1024;
// Lines a head may keep before its empty line (dropped lines do not count).
inline constexpr int kMaxHeadLines = 50;
// Lines a head may have in all, dropped ones included, so that an endless run of dropped lines
// still ends.
inline constexpr int kMaxHeadLinesRead = 4 * kMaxHeadLines;
// An incoming X-Forwarded-For value longer than this is replaced instead of extended.
inline constexpr std::size_t kMaxForwardedForChain = 200;
// Proxy-Authorization: at most this many characters of the base64 text are decoded.
inline constexpr std::size_t kMaxCredentialsText = 1023;
inline constexpr std::size_t kCredentialSize = 1024;

// Parses the request line in line[0..length) (it must hold "\r\n" and two spaces) and rewrites
// it in place: CONNECT empties it (length 0); an absolute http, ftp or gopher URL becomes its
// path (origin form, "/" when the URL has none or only a query). host receives the target host
// (kHostFieldSize bytes) in its canonical spelling (a numeric address dotted, userinfo dropped),
// port the target port (the scheme's default when the URL names none; 443 for a CONNECT
// without one). Returns the kind; kRequestInvalid for anything else: a NUL in the line, a "#"
// in the target, a host that is not a host name or address, a port that is not 1..65535 in
// digits.
int ParseRequestLine(char* line, int& length, char* host, int& port);

// The target of a request line as the URL filter and the request log see it, with the host
// spelt as ParseRequestLine gives it: "http://127.0.0.1:8080/a?b" for "http://u@2130706433:8080/a?b",
// "host:port" for CONNECT. Empty when ParseRequestLine refuses the line.
std::string RequestUrl(std::string_view line);

// If line begins with name and ":" (letter case ignored), value receives the rest without CR and
// LF and trimmed of spaces (cut to capacity - 1) and the result is true.
bool GetHeaderValue(const char* line, const char* name, char* value, std::size_t capacity);

// Looks for "<title>" (any letter case) and the "</title>" after it in text[0..length); title
// receives what lies between, without CR, LF and NUL bytes, cut to capacity - 1. True when both
// were found. The caller decides whether titles are captured at all.
bool CaptureTitle(const char* text, std::size_t length, char* title, std::size_t capacity);

// out := "Proxy-Authorization: Basic <base64 of user:password>\r\n" when the route is enabled
// and needs authentication, else empty. True when the route is enabled.
bool BuildUpstreamAuthHeader(const CascadeRoute& route, char* out, std::size_t capacity);

// A refusal notice framed as the page a browser shows: "HTTP/1.0 403 Forbidden", text/html, its
// Content-Length, then the notice bytes unchanged.
std::string RefusalAnswer(std::string_view notice);

// The user name and password of the last Proxy-Authorization header of a connection.
struct ProxyCredentials {
    char userName[kCredentialSize] = {};
    char password[kCredentialSize] = {};
};

// How heads are rewritten for forwarding.
struct HeadOptions {
    bool dropAcceptEncoding = false;          // SaveWebTitleEx: the origin must answer uncompressed
    bool addForwardedFor = false;             // HTTPXFORWARD
    uint32_t clientIp = 0;                    // network order, for X-Forwarded-For
    ProxyCredentials* credentials = nullptr;  // updated by Proxy-Authorization lines
};

enum class HeadStatus {
    kNeedMore,             // every byte given was taken; the head goes on
    kComplete,             // the empty line came; bytes after it were not taken
    kTooManyLines,         // more than kMaxHeadLines kept lines (or kMaxHeadLinesRead in all)
    kLineTooLong,          // a line longer than kMaxHeadLineText
    kBadByte,              // a NUL, or a CR that does not end a line
    // The errors below are heads that a next hop could frame differently from this proxy;
    // they are answered with 400.
    kBadFieldLine,         // a folded line, no ":", or a field name that is not a token
                           // (a blank before the ":" included)
    kBadContentLength,     // not a number, negative, too large, or two different values
    kBadTransferEncoding,  // a coding other than chunked, or chunked together with Content-Length
};

// Whether a head that ended with status is answered with 400 before the connection closes.
inline bool IsMalformedHead(HeadStatus status) {
    return status == HeadStatus::kBadFieldLine || status == HeadStatus::kBadContentLength ||
           status == HeadStatus::kBadTransferEncoding;
}

// One request head, read incrementally and rewritten as it is read. Every field line must be
// "name: value" with a token name directly before the colon (RFC 9112 5.1) and no line may be
// folded (5.2); a head that breaks this is refused, never forwarded. Then:
// - Proxy-Authorization lines are never kept (their Basic credentials go to options.credentials);
// - Proxy-Connection lines become Connection lines with the same value;
// - Accept-Encoding lines are dropped when options.dropAcceptEncoding;
// - X-Forwarded-For is extended or added just before the empty line when options.addForwardedFor;
// - every kept line ends with "\r\n" (lines may arrive ended by LF alone).
// The kept lines are stored back to back in one text, which is what is sent upstream. Reset
// keeps the storage, so a connection allocates only while its heads grow.
class RequestHead {
  public:
    void Reset();

    // Takes bytes of data up to and including the end of the head; consumed tells how many.
    // After kComplete or an error the head must be Reset before it is fed again.
    HeadStatus Feed(const char* data, std::size_t length, std::size_t& consumed, const HeadOptions& options);

    // The whole head as it is to be forwarded.
    std::string_view Text() const { return text_; }
    int LineCount() const { return lineCount_; }
    std::string_view Line(int index) const;
    std::string_view FirstLine() const { return Line(0); }
    // True when the head holds nothing but the empty line (and the X-Forwarded-For line added).
    bool OnlyEmptyLine() const { return lineCount_ - (forwardedForAdded_ ? 1 : 0) <= 1; }

    // line must end with "\r\n".
    void ReplaceFirstLine(std::string_view line);
    // Inserts line (ending with "\r\n") just before the empty line.
    void InsertBeforeEmptyLine(std::string_view line);

    int64_t ContentLength() const { return contentLength_; }
    bool Chunked() const { return chunked_; }
    const std::string& Referer() const { return referer_; }
    const std::string& ForwardedFor() const { return forwardedFor_; }

  private:
    HeadStatus EndLine(const HeadOptions& options);
    HeadStatus KeepLine(std::size_t start);
    HeadStatus FinishHead(const HeadOptions& options);

    static constexpr int kMaxStoredLines = kMaxHeadLines + 4;

    std::string text_;
    // Start of each kept line in text_; the line being read starts at text_.size() - partial_.
    uint32_t lineStart_[kMaxStoredLines] = {};
    int lineCount_ = 0;
    int linesRead_ = 0;
    std::size_t partial_ = 0;  // bytes of the line being read (already in text_)
    int64_t contentLength_ = 0;
    bool sawContentLength_ = false;
    bool chunked_ = false;
    bool sawTransferEncoding_ = false;
    bool forwardedForAdded_ = false;
    std::string referer_;
    std::string forwardedFor_;
};

// Finds where a chunked request body ends, so that it is forwarded exactly and the next head is
// read where it really starts. Feed it the bytes that follow the head; it takes the body's bytes
// and stops after the last chunk's trailer.
class ChunkedBodyFramer {
  public:
    // Returns the number of bytes of data that belong to the body (all of them unless the body
    // ends inside data). Check Failed() and Done() afterwards.
    std::size_t Feed(const char* data, std::size_t length);
    bool Done() const { return state_ == State::kDone; }
    bool Failed() const { return state_ == State::kFailed; }

  private:
    enum class State {
        kSize,
        kExtension,
        kSizeLf,
        kData,
        kDataCr,
        kDataLf,
        kTrailer,
        kTrailerLf,
        kDone,
        kFailed
    };
    State state_ = State::kSize;
    uint64_t remaining_ = 0;
    int sizeDigits_ = 0;
    std::size_t lineLength_ = 0;
    int trailerLines_ = 0;
};
