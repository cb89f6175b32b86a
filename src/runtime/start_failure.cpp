// The report of a service that could not take its port.
#include "runtime/start_failure.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "config/host_link.h"
#include "config/text_lookup.h"
#include "platform/port_owner.h"

namespace {

// Each text travels in a 1025-byte field of the console message: at most 1024 characters.
constexpr std::size_t kReportTextSize = 1025;
constexpr std::size_t kOwnerPathSize = 1024;

}  // namespace

void ReportStartFailure(int textNumber, int port) {
    char caption[kReportTextSize];
    std::snprintf(caption, sizeof caption, "%s", TranslateResource(textNumber).c_str());
    std::string phrase = TranslateText("is using port");

    char body[kReportTextSize];
    pid_t pid = 0;
    char path[kOwnerPathSize] = {};
    if (FindPortOwner(port, pid, path, sizeof path)) {
        std::snprintf(body, sizeof body, "%s[PID %ld] %s %d.", path, static_cast<long>(pid), phrase.c_str(),
                      port);
    } else {
        std::snprintf(body, sizeof body, "%s", caption);
    }

    // Standard error is the journal under systemd; the console, when one is attached, shows
    // the report in its self-closing box and answers when the box has closed.
    std::fprintf(stderr, "%s: %s\n", caption, body);
    std::fflush(stderr);
    if (auto request = GetHostLink().requestConsole) {
        char message[2 * kReportTextSize] = {};
        std::memcpy(message, caption, std::strlen(caption));
        std::memcpy(message + kReportTextSize, body, std::strlen(body));
        request(kLinkShowMessage, message, static_cast<int>(sizeof message), 1);
    }
}
