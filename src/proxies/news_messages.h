// The fixed texts of the news proxy and the pure reading of its client's login lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace news {

inline constexpr const char* kGreeting = "200 Qorvane NNTP Service\r\n";
inline constexpr const char* kWaitForPass = "381 wait for pass\r\n";
inline constexpr const char* kLoggedInWithoutAccount = "250 OK!\r\n";
inline constexpr const char* kModeReader = "MODE READER\r\n";
inline constexpr const char* kServerUser = "AUTHINFO USER %s\r\n";
inline constexpr const char* kServerPass = "AUTHINFO PASS %s\r\n";
inline constexpr const char* kLogProtocol = "NEWS";
inline constexpr const char* kLogOpen = "OPEN %s";

inline constexpr std::string_view kUserCommand = "AUTHINFO USER ";
inline constexpr std::string_view kPassCommand = "AUTHINFO PASS ";
inline constexpr int kServerPort = 119;
inline constexpr std::size_t kLineSize = 4096;

// line without its "\r\n". When it begins with command (compared without regard to case),
// argument is the rest of the line and the result is true.
bool CommandArgument(std::string_view line, std::string_view command, std::string& argument);

// Splits an AUTHINFO USER argument "account#host" at its last "#". False without a "#".
bool SplitLogin(std::string_view argument, std::string& account, std::string& host);

// Whether text may go into a command line to the server: no control characters (a CR or NUL
// in it would end or change the command there).
bool PlainText(std::string_view text);

}  // namespace news
