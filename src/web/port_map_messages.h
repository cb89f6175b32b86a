// The texts a port map sends of its own: the automatic proxy configuration answer, and the
// query that a "proxy:" entry makes of its web service. Pure: no sockets, unit-tested and fuzzed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Host texts of the two special kinds of entry.
inline constexpr std::string_view kAutoProxyHost = "autoproxy";
inline constexpr std::string_view kProxyEntryPrefix = "proxy:";
// Each of the two values of a query is base64-encoded into a field of this size (with its NUL).
inline constexpr int kQueryBase64Capacity = 1024;

// Letters and digits stay, white space becomes "+", every other byte "%XX" (upper-case hex).
std::string UrlEncode(std::string_view text);

// The whole PAC answer: its head and the one-line script that names the proxy at localIp
// (network order, the address the client reached) and httpPort.
std::string BuildPacAnswer(uint32_t localIp, int httpPort);

// Whether host names the PAC responder ("autoproxy" in any letter case).
bool IsAutoProxyHost(std::string_view host);

// For a host text "proxy:" + host + path (prefix in any letter case): queryHost is the text up
// to the first "/", queryPath the rest from that "/" ("/" when there is none). False for any
// other host text.
bool SplitProxyEntry(std::string_view host, std::string& queryHost, std::string& queryPath);

// The request a "proxy:" entry sends to its web service for a proxy request of
// requestedHost and requestedPath: both base64-encoded, then form-encoded, as parameters of a
// GET of queryPath.
std::string BuildForwardQuery(std::string_view queryPath, std::string_view requestedHost,
                              std::string_view requestedPath, std::string_view queryHost);
