// The one test a host name from a client passes before it reaches a log line, a look-up or a
// connection: the Telnet, news and DNS services all ask here.
#pragma once

#include <cstddef>
#include <string_view>

// Longest host text accepted (a DNS name is at most 253 characters written out).
inline constexpr std::size_t kMaxHostNameLength = 255;

// True for a non-empty name of at most kMaxHostNameLength characters made only of letters,
// digits, "-", "." and "_" (a dotted IPv4 address passes as digits and dots).
bool AcceptableHostName(std::string_view name);
