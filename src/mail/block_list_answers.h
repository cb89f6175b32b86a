// Pure pieces of the block-list check: relay addresses from a message's received lines, the
// ranges never looked up, query names, and the readers of the DNS answers. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// At most this many received lines of one message are examined.
inline constexpr std::size_t kMaxReceivedLines = 20;
// The block list's text in the added header line is cut to this many octets.
inline constexpr std::size_t kMaxListedText = 1024;

std::string FormatDottedIpv4(uint32_t address);

// For each line: the text between its first "[" and its first "]" (when the "]" comes after the
// "["), kept when it is a dotted IPv4 address. With more than one address the last one (the
// first sending host) is dropped. Host byte order, in the order of the lines.
std::vector<uint32_t> RelayAddresses(const std::vector<std::string>& receivedLines);

// 10/8, 127/8, 172.16/12 and 192.168/16 are never looked up.
bool NeverLookedUp(uint32_t address);

// "d.c.b.a.zone" for the address a.b.c.d.
std::string BlockListQueryName(uint32_t address, std::string_view zone);

// The first A record of a DNS answer (host byte order). False when the answer is malformed or
// has none.
bool FirstAddressRecord(const unsigned char* answer, std::size_t length, uint32_t& address);

// Whether an address answer means "listed": 127.0.0.x.
bool ListedAnswer(uint32_t address);

// The strings of the leading TXT records of a DNS answer, concatenated: records are taken while
// they are of type TXT and hold at least one string. Control characters become spaces and the
// text is cut to kMaxListedText, so that it can stand in a header line. False when the answer is
// malformed (a string that claims more octets than its record holds included) or gives nothing.
bool TxtRecordText(const unsigned char* answer, std::size_t length, std::string& text);

// The message header lines the scan after RETR tells apart.
enum class HeaderLine { kReceived, kSubject, kEnd, kOther };
HeaderLine ClassifyHeaderLine(std::string_view line);

// "Subject: [SPAM]" followed by what came after "subject:" with its leading spaces removed (the
// line end as received stays).
std::string TaggedSubject(std::string_view subjectLine);
