// Fuzzes the web cache's reading of response heads: the facts taken from a head, the check of a
// stored head, the head sent to the client (which must never grow and must stay a valid head
// when it was one), and the freshness rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/cache_rules.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    const ResponseFacts facts = ParseResponseHead(head);
    Check(facts.status >= 0 && facts.status <= 999);
    Check(facts.contentLength >= -1);
    if (ResponseMayStore(facts)) Check(facts.status == 200 && !facts.noStore && !facts.setsCookie);

    const std::string forClient = HeadForClient(head);
    Check(forClient.size() <= head.size());
    Check(!ParseResponseHead(forClient).chunked);
    if (ValidStoredHead(head)) Check(ValidStoredHead(forClient));

    const int64_t now = 1'800'000'000;
    Check(IsFresh(now, now, 60, head, true));
    Check(!IsFresh(now - 3600, now, 60, head, false));
    return 0;
}
