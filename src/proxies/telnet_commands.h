// The Telnet gateway's prompt: its fixed texts and the pure reading of what the user types
// (line ends, backspace editing, command words, the open argument). No I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace telnet {

inline constexpr const char* kGreeting = "Qorvane Telnet>Qorvane Telnet Service Ready.\r\nQorvane Telnet>";
inline constexpr const char* kLineEcho = "\r\n";
inline constexpr const char* kConnecting = "connect to %s ...";
inline constexpr const char* kConnected = "OK!\r\n";
inline constexpr const char* kConnectFailed = "failed!\r\n";
inline constexpr const char* kPrompt = "\r\nQorvane Telnet>";
inline constexpr const char* kBye = "Qorvane Telnet>Bye!\r\n";
inline constexpr const char* kHelp =
    "Commands may be abbreviated. Supported commands are:\r\n\r\n"
    "o\t- open hostname [port]\t\tconnect to hostname <default port 23>\r\n"
    "p\t- ping hostname\t\t\tping hostname\r\n"
    "q\t- quit\t\t\t\texit telnet\r\n"
    "Qorvane Telnet>";
inline constexpr const char* kLogProtocol = "TELNET";
inline constexpr const char* kLogConnect = "CONNECT %s:%d";

inline constexpr std::size_t kLineCapacity = 4096;
inline constexpr std::size_t kMaxArgument = 255;
inline constexpr int kDefaultPort = 23;

enum Action { kOpen, kQuit, kHelpText, kPing };

struct Command {
    int code = 12;  // index into the word table; 12 when no word matched
    Action action = kHelpText;
    std::string argument;
};

// Where the line in text ends: the count of octets up to and including its terminator, the
// first "\r\n" if any, else the first "\n", else the first "\r"; 0 when text holds none.
std::size_t FindLineEnd(std::string_view text);

// Every octet 8 removes the character kept before it (if any); other octets are kept.
std::string ApplyBackspaces(std::string_view line);

// The first command word (in table order, without regard to case) that begins the line, and
// the argument after it: cut to kMaxArgument characters, then trimmed of "\r\n", spaces, "\n"
// and "\r" at both ends, each completely before the next.
Command ParseCommand(std::string_view line);

// The argument of open: "host" (port 23) or "host port", the port being the decimal digits
// that begin the text after the space. False when there are none or they are not 1 to 65535.
bool SplitOpenArgument(std::string_view argument, std::string& host, int& port);

}  // namespace telnet
