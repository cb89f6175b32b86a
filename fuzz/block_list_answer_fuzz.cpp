// Block-list DNS answers: any octets are read without leaving the message, and what comes back
// can stand in a header line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/block_list_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t address = 0;
    if (FirstAddressRecord(data, size, address)) (void)ListedAnswer(address);
    std::string text;
    if (TxtRecordText(data, size, text)) {
        if (text.empty() || text.size() > kMaxListedText) std::abort();
        for (unsigned char c : text) {
            if (c < 0x20 || c == 0x7f) std::abort();
        }
    }
    return 0;
}
