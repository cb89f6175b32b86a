// Received-line address extraction and the header-scan helpers: any lines, any octets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mail/block_list_answers.h"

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
    for (const std::string& line : lines) {
        if (ClassifyHeaderLine(line) == HeaderLine::kSubject) {
            std::string tagged = TaggedSubject(line);
            if (tagged.compare(0, 15, "Subject: [SPAM]") != 0) std::abort();
        }
    }
    return 0;
}
