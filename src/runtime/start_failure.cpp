// The report of a service that could not take its port.
#include "runtime/start_failure.h"

#include <cstdio>
#include <string>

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

    // Console channel: message 14 with caption and body goes here once the channel exists;
    // until then the report is written to standard error (the journal under systemd).
    std::fprintf(stderr, "%s: %s\n", caption, body);
    std::fflush(stderr);
}
