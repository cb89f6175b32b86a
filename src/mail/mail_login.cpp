// Login-name splitting for the POP3 and SMTP services.
#include "mail/mail_login.h"

#include <charconv>

#include "runtime/host_name.h"

namespace {


// Cuts client-given login names and server addresses into their parts. Both user splits first
// remove what their "##" rule excludes and then share the split at the last '#', so "a#b#host"
// gives "a#b" and "host". The server part comes out unchecked; ParseServerAddress is what
// separates a port from it and validates the host.
bool SplitAtLastHash(std::string_view text, std::string& before, std::string& after) {
    std::size_t hash = text.rfind('#');
    if (hash == std::string_view::npos) return false;
    before.assign(text.substr(0, hash));
    after.assign(text.substr(hash + 1));
    return true;
}

}  // namespace

bool SplitPop3User(std::string_view argument, std::string& mailbox, std::string& server) {
    if (std::size_t cut = argument.find("##"); cut != std::string_view::npos)
        argument = argument.substr(0, cut);
    return SplitAtLastHash(argument, mailbox, server);
}

bool SplitSmtpUser(std::string_view userName, std::string& account, std::string& server) {
    if (std::size_t cut = userName.find("##"); cut != std::string_view::npos)
        userName = userName.substr(cut + 2);
    return SplitAtLastHash(userName, account, server);
}

bool ParseServerAddress(std::string_view server, int defaultPort, std::string& host, int& port) {
    // The default is stored before the checks, so port is written even when the call fails, while
    // host is written only on success.
    port = defaultPort;
    std::string_view name = server;
    if (std::size_t colon = server.rfind(':'); colon != std::string_view::npos) {
        name = server.substr(0, colon);
        std::string_view digits = server.substr(colon + 1);
        int value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Overflow shows up in error and trailing characters in end: "110x" stops at the x and is
        // refused.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 1 ||
            value > 65535) {
            return false;
        }
        port = value;
    }
    if (!IsValidHostName(name)) return false;
    host.assign(name);
    return true;
}

bool PrintableName(std::string_view name) {
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return false;
    }
    return true;
}
