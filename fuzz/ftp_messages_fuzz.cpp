// Feeds arbitrary octets as one control line to every reader of the FTP proxy, and checks that
// what they accept is what the proxy may act on: a site it may connect to, numbers that format
// back to the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "proxies/ftp_messages.h"
#include "runtime/host_name.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckRoundTrip(const ftp::HostPort& where) {
    ftp::HostPort back;
    Check(ftp::ParsePassiveReply(ftp::FormatPassiveReply(where), back));
    Check(back.NetworkAddress() == where.NetworkAddress() && back.port == where.port);
    Check(ftp::ParsePortCommand(ftp::FormatPortCommand(where), back));
    Check(back.NetworkAddress() == where.NetworkAddress() && back.port == where.port);
}

void Drive(std::string_view line) {
    ftp::Login login;
    if (ftp::SplitLogin(line, login)) {
        Check(IsValidHostName(login.site));
        Check(login.port >= 1 && login.port <= 65535);
        for (char c : login.user) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
    ftp::HostPort where;
    if (ftp::ParsePortCommand(line, where)) {
        Check(ftp::ClassifyCommand(line) == ftp::Command::kPort);
        CheckRoundTrip(where);
    }
    if (ftp::ParsePassiveReply(line, where)) CheckRoundTrip(where);
    ftp::ClassifyCommand(line);
    ftp::ClassifyGreetingLine(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The octets as they came, and behind each command word or reply code that leads to a
    // deeper reader. Exact-size copies, so that the sanitizer sees any read past the line.
    for (std::string_view head : {"", "USER ", "PORT ", "227 "}) {
        std::vector<char> line(head.begin(), head.end());
        line.insert(line.end(), data, data + size);
        Drive(std::string_view(line.data(), line.size()));
    }
    return 0;
}
