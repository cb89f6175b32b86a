// The SMTP service's credential decoder and command table: any line, no overrun, and the
// decoded text is never longer than the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/smtp_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    std::string decoded;
    if (DecodeCredential(line, decoded) && decoded.size() > line.size()) std::abort();
    std::string argument;
    SmtpCommand code = ParseSmtpCommand(line, argument);
    if (code < kSmtpHelo || code > kSmtpUnknown || argument.size() > line.size()) std::abort();
    (void)ClassifyReply(line, "250");
    return 0;
}
