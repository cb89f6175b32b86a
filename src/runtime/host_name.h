// Host names that clients hand to the proxy: what may pass, and the one spelling under which a
// host is filtered, logged and connected to. Every service that takes a destination name from a
// client checks it here first. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The longest name a resolver can look up (253 characters and room for the root's dot).
inline constexpr std::size_t kMaxHostNameLength = 255;
// A dotted IPv4 address and its NUL.
inline constexpr std::size_t kDottedAddressSize = 16;

// True when text is 1 to kMaxHostNameLength characters, each a letter, a digit, "-", "." or
// "_", with no empty label (no leading dot, no "..") but possibly one trailing dot. A dotted
// address passes; blanks, control characters, "@", ":", "/", "?", "#", "%" and every byte
// above 0x7F do not.
bool IsValidHostName(std::string_view text);

// Reads text as the resolver's numeric parser does (inet_aton): one to four parts separated by
// dots, each decimal, octal with a leading 0, or hexadecimal with 0x; the last part fills the
// remaining octets (2130706433, 127.1, 0x7f.1 and 0177.0.0.1 are all 127.0.0.1). address is in
// network order. False when text is not such a number.
bool ParseNumericIpv4(std::string_view text, uint32_t& address);

// A strict dotted IPv4 address ("10.0.0.5", the form people type and the request log writes):
// four decimal parts of 1 to 3 digits, each at most 255; nothing else, blanks neither. The
// address comes back in host byte order.
bool ParseDottedIpv4(std::string_view text, uint32_t& address);

// The spelling of a client's host that filters, the request log and the connector all see: a
// numerically written address becomes its dotted form, and a single trailing dot is dropped
// (the resolver treats "name." as "name"). out receives a NUL-terminated text. False when text
// is not a valid host name or the result does not fit capacity.
bool CanonicalHostName(std::string_view text, char* out, std::size_t capacity);
