// Received-line address extraction, the header-scan helpers and the POP3 answer tracker: any
// lines, any octets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mail/block_list_answers.h"
#include "mail/pop3_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= input.size() && lines.size() < kMaxReceivedLines) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        lines.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    std::vector<uint32_t> addresses = RelayAddresses(lines);
    if (addresses.size() > lines.size()) std::abort();
    for (uint32_t address : addresses) {
        // Every address taken is one that prints back as a dotted address that parses again.
        uint32_t again = 0;
        if (!ParseDottedIpv4(FormatDottedIpv4(address), again) || again != address) std::abort();
        (void)NeverLookedUp(address);
        (void)BlockListQueryName(address, "zone.example");
    }
    // The same lines as a server's answers to a few commands.
    Pop3AnswerTracker answers;
    for (const char* command : {"RETR 1\r\n", "LIST\r\n", "STAT\r\n", "RETR 2\r\n"})
        answers.CommandSent(command);
    for (const std::string& line : lines) {
        if (answers.Next(line, !line.empty() && line[0] != 'x') == Pop3LineRole::kHeader &&
            ClassifyHeaderLine(line) == HeaderLine::kSubject) {
            answers.HeadersDone();
        }
        if (ClassifyHeaderLine(line) == HeaderLine::kSubject) {
            std::string tagged = TaggedSubject(line);
            if (tagged.compare(0, 15, "Subject: [SPAM]") != 0) std::abort();
        }
    }
    return 0;
}
