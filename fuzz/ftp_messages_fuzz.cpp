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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // An exact-size copy so that the sanitizer sees any read past the line.
    std::vector<char> copy(data, data + size);
    std::string_view line(copy.data(), copy.size());

    ftp::Login login;
    if (ftp::SplitLogin(line, login)) {
        Check(ftp::AcceptableHostName(login.site));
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
    return 0;
}
