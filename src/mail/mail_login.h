// Pure helpers for the login names of the mail services: "account#server" splits, the server's
// optional ":port", and the check a client-given host name passes before it is used anywhere.
#pragma once

#include <string>
#include <string_view>

// The POP3 USER argument: cut at the first "##", then split at the last "#" into the mailbox
// name (before) and the server (after). False when no "#" remains.
bool SplitPop3User(std::string_view argument, std::string& mailbox, std::string& server);

// The decoded SMTP user name: only the text after the first "##" counts (when there is one),
// then it splits at the last "#" into the account name and the server. False when no "#".
bool SplitSmtpUser(std::string_view userName, std::string& account, std::string& server);

// "host" or "host:port". port is defaultPort when none is written; false for an empty host, a
// port that is not a number from 1 to 65535, or a host that IsValidHostName refuses.
bool ParseServerAddress(std::string_view server, int defaultPort, std::string& host, int& port);

// Whether a name from a client holds no control characters (so it cannot break a log line or a
// protocol line).
bool PrintableName(std::string_view name);
