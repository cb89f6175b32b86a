// The FTP proxy's fixed texts and the readers of what clients and servers send it: the login
// name split, the PORT argument, the 227 passive reply, the server greeting and command words.
// No I/O: the service reads lines with the socket primitives and hands them here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ftp {

// One control line or one block of relayed control output.
inline constexpr std::size_t kLineSize = 4096;
inline constexpr int kDefaultServerPort = 21;

// The proxy's greeting: the client is told how to name the real server.
inline constexpr const char* kGreeting =
    "220-Qorvane FTP Service\r\n"
    "220-you need to input userid@site as login name.\r\n"
    "220 Example: user anonymous@ftp.gnu.org\r\n";
// The proxy's own answers to commands it does not pass on.
inline constexpr const char* kIllegalPortReply = "500 Illegal PORT command.\r\n";
inline constexpr const char* kNotImplementedReply = "502 Command not implemented.\r\n";
// What the proxy sends to the server on the client's behalf (besides FormatUserCommand).
inline constexpr const char* kPasvCommand = "PASV\r\n";
// The protocol word of the request log (the detail is FormatLogDetail).
inline constexpr const char* kLogProtocol = "FTP";

// A data-connection address as FTP writes it: four address octets and the port.
struct HostPort {
    uint8_t address[4] = {};
    uint16_t port = 0;

    // The address in network order, as sockaddr_in holds it.
    uint32_t NetworkAddress() const;
    static HostPort From(uint32_t networkAddress, uint16_t port);
    // Dotted-decimal text of the address.
    std::string DottedAddress() const;
};

// What "USER user@site[:port]" names.
struct Login {
    std::string user;  // before the last "@"
    std::string site;  // after it, without ":port"
    int port = kDefaultServerPort;
};

// line: the client's first line, with or without its "\r\n". False (the connection ends
// without a reply) when it is not a USER command, has no "@", names an unacceptable host or a
// port outside 1-65535, or the user part holds control characters.
bool SplitLogin(std::string_view line, Login& out);

enum class Command {
    kEmpty,     // nothing but the line end
    kPort,      // PORT: rewritten by the proxy
    kPasv,      // PASV: answered by the proxy, then asked of the server
    kExtended,  // EPRT, EPSV, LPRT, LPSV: refused, so that the client falls back to PORT/PASV
    kOther      // passed to the server unchanged
};
// The command word compared without regard to case; it ends at a space or the line end.
Command ClassifyCommand(std::string_view line);

// The six numbers of a PORT command ("PORT h1,h2,h3,h4,p1,p2", spaces around the numbers
// allowed). False when a number is missing, not decimal or above 255, or text follows.
bool ParsePortCommand(std::string_view line, HostPort& out);

// A 227 reply in any wording: the first six comma-separated numbers after the code (RFC 1123
// 4.1.2.6), each 0-255. False for another code or a reply without such numbers.
bool ParsePassiveReply(std::string_view line, HostPort& out);

// "USER %s\r\n" with the login user, and the request log detail "CONNECT %s@%s" (login user,
// site). The user may be as long as a control line.
std::string FormatUserCommand(const Login& login);
std::string FormatLogDetail(const Login& login);

// "PORT %d,%d,%d,%d,%d,%d\r\n" and "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d)\r\n".
std::string FormatPortCommand(const HostPort& where);
std::string FormatPassiveReply(const HostPort& where);

enum class GreetingLine {
    kEnd,     // "220 ": the server is ready
    kSkip,    // a continuation line or text without a reply code
    kRefused  // another three-digit code: the server will not serve us
};
GreetingLine ClassifyGreetingLine(std::string_view line);

}  // namespace ftp
