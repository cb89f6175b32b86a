/*
 * Builds DNS messages octet by octet and checks what dns::Respond, dns::ExpandName and
 * dns::WriteName make of them. Header, Labels and Query assemble the input; RespondTo hands a copy
 * to Respond, which rewrites it in place and returns the reply's length, 0 meaning that nothing is
 * sent. FakeResolve takes the place of the look-up and counts its calls in gLookups, so a test can
 * also show that a query was settled without one. The last tests cover name expansion on its own
 * and random datagrams of each length from 0 to 600.
 */
#include "proxies/dns_messages.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint16_t kRd = dns::kFlagRd;

void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// Writes each dot-separated part as a length octet and its characters, then a closing zero:
// "host.lan" gives 4 host 3 lan 0, 10 octets. An empty string gives the lone zero of the root. No
// limit is applied, so a test can build a name that is too long.
Bytes Labels(const std::string& dotted) {
    Bytes out;
    std::size_t start = 0;
    while (start < dotted.size()) {
        std::size_t dot = dotted.find('.', start);
        if (dot == std::string::npos) dot = dotted.size();
        out.push_back(static_cast<uint8_t>(dot - start));
        out.insert(out.end(), dotted.begin() + static_cast<long>(start), dotted.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

// The result is 12 octets, so whatever is appended starts at offset 12. The counts are written as
// given, whether or not matching records follow, which the malformed cases rely on.
Bytes Header(uint16_t flags, uint16_t qd = 1, uint16_t an = 0, uint16_t ns = 0, uint16_t ar = 0) {
    Bytes b;
    Put16(b, 0x1234);
    Put16(b, flags);
    Put16(b, qd);
    Put16(b, an);
    Put16(b, ns);
    Put16(b, ar);
    return b;
}

// For "host.lan" this makes 12 + 10 + 4 = 26 octets.
Bytes Query(const std::string& name, uint16_t type, uint16_t klass = dns::kClassIn, uint16_t flags = kRd) {
    Bytes b = Header(flags);
    Bytes n = Labels(name);
    b.insert(b.end(), n.begin(), n.end());
    Put16(b, type);
    Put16(b, klass);
    return b;
}

uint16_t Get16(const Bytes& b, std::size_t at) { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }

int gLookups = 0;
// Knows two names; counts the look-ups it was asked for.
bool FakeResolve(const char* name, uint32_t& address) {
    ++gLookups;
    std::string n(name);
    if (n == "host.lan") address = inet_addr("192.168.7.9");
    else if (n == "printer") address = inet_addr("10.1.2.3");
    else return false;
    return true;
}

struct Answer {
    std::size_t size;
    Bytes message;
};

// capacity is what Respond is told it may fill; the buffer is never smaller than the query, so the
// copy stays whole. Cutting it to the returned size leaves a test only the octets that would be
// sent.
Answer RespondTo(Bytes query, std::size_t capacity = dns::kMessageCapacity) {
    Bytes buffer = query;
    buffer.resize(std::max(capacity, query.size()));
    std::size_t size = dns::Respond(buffer.data(), query.size(), capacity, FakeResolve);
    buffer.resize(size);
    return {size, buffer};
}

bool Expand(const Bytes& message, std::size_t offset, std::string& text, std::size_t& end) {
    char out[dns::kMaxNameSize];
    if (!dns::ExpandName(message.data(), message.size(), offset, out, end)) return false;
    text = out;
    return true;
}

}  // namespace

// The 16 added octets are pointer 2, type 2, class 2, TTL 4, data length 2 and address 4, so the
// 26-octet query grows to 42.
TEST(DnsResponder, AnswersAnAddressQueryWithOneCompressedRecord) {
    Bytes query = Query("host.lan", dns::kTypeA);
    Answer a = RespondTo(query);
    ASSERT_EQ(a.size, query.size() + 16);
    EXPECT_EQ(Get16(a.message, 0), 0x1234);
    EXPECT_EQ(Get16(a.message, 2), dns::kFlagQr | kRd | dns::kFlagRa);
    EXPECT_EQ(Get16(a.message, 4), 1);
    EXPECT_EQ(Get16(a.message, 6), 1);
    // The question stays as it was; the owner is a pointer to it.
    EXPECT_TRUE(std::equal(query.begin() + 12, query.end(), a.message.begin() + 12));
    const std::size_t r = query.size();
    // The top two bits mark a pointer and the rest is an offset: 0xC000 + 12, where the question's
    // name starts.
    EXPECT_EQ(Get16(a.message, r), 0xC00C);
    EXPECT_EQ(Get16(a.message, r + 2), dns::kTypeA);
    EXPECT_EQ(Get16(a.message, r + 4), dns::kClassIn);
    EXPECT_EQ(Get16(a.message, r + 6), 0);  // TTL 0
    EXPECT_EQ(Get16(a.message, r + 8), 0);
    EXPECT_EQ(Get16(a.message, r + 10), 4);
    EXPECT_EQ(Bytes(a.message.begin() + static_cast<long>(r) + 12, a.message.end()), (Bytes{192, 168, 7, 9}));
}

// Where answered is false the reply must be empty, and rcode, anCount and extra are not looked at.
// host.lan asked for MX, AAAA or class 3 gets a reply without records, while an unknown name gets
// no reply at all.
TEST(DnsResponder, QueryRulesTable) {
    struct Case {
        const char* what;
        Bytes query;
        bool answered;
        uint16_t rcode, anCount;
        std::size_t extra;  // octets beyond the question
    } cases[] = {
        {"A without recursion desired", Query("printer", dns::kTypeA, dns::kClassIn, 0), true, 0, 1, 16},
        {"ANY type", Query("host.lan", dns::kTypeAny), true, 0, 1, 16},
        {"ANY class", Query("host.lan", dns::kTypeA, dns::kClassAny), true, 0, 1, 16},
        {"MX of a known name: no records", Query("host.lan", dns::kTypeMx), true, 0, 0, 0},
        {"AAAA of a known name: no records", Query("host.lan", 28), true, 0, 0, 0},
        {"PTR goes to the by-name look-up", Query("9.7.168.192.in-addr.arpa", 12), false, 0, 0, 0},
        {"CHAOS class: no records", Query("host.lan", dns::kTypeA, 3), true, 0, 0, 0},
        {"unknown name: silence", Query("nowhere.lan", dns::kTypeA), false, 0, 0, 0},
        {"the root: silence", Query("", dns::kTypeA), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Answer a = RespondTo(c.query);
        if (!c.answered) {
            EXPECT_EQ(a.size, 0u) << c.what;
            continue;
        }
        ASSERT_EQ(a.size, c.query.size() + c.extra) << c.what;
        EXPECT_EQ(Get16(a.message, 2) & dns::kRcodeMask, c.rcode) << c.what;
        EXPECT_EQ(Get16(a.message, 6), c.anCount) << c.what;
        EXPECT_TRUE(Get16(a.message, 2) & dns::kFlagQr) << c.what;
    }
}

// Each query breaks one rule: the counts must be one question and nothing else, and that question
// must be complete. The counts in the reply are zeroed, and the resolver must not have been asked.
TEST(DnsResponder, MalformedQueriesGetFormatErrorWithTheHeaderOnly) {
    Bytes twoQuestions = Query("host.lan", dns::kTypeA);
    // Offset 5 is the low octet of the question count; 7 and 11 below are those of the answer and
    // additional counts.
    twoQuestions[5] = 2;
    Bytes withAdditional = Query("host.lan", dns::kTypeA);  // an EDNS client's OPT record
    withAdditional[11] = 1;
    Bytes withAnswer = Query("host.lan", dns::kTypeA);
    withAnswer[7] = 1;
    Bytes noType = Query("host.lan", dns::kTypeA);
    // Leaves one octet of the four that hold type and class.
    noType.resize(noType.size() - 3);
    Bytes noQuestion = Header(kRd, 0);
    Bytes badName = Header(kRd);
    badName.insert(badName.end(), {5, 'a', 'b'});
    for (const Bytes& query : {twoQuestions, withAdditional, withAnswer, noType, noQuestion, badName}) {
        gLookups = 0;
        Answer a = RespondTo(query);
        ASSERT_EQ(a.size, dns::kHeaderSize);
        EXPECT_EQ(Get16(a.message, 2), dns::kFlagQr | kRd | dns::kFlagRa | dns::kRcodeFormErr);
        for (std::size_t count = 4; count < 12; count += 2) EXPECT_EQ(Get16(a.message, count), 0);
        EXPECT_EQ(gLookups, 0);
    }
}

TEST(DnsResponder, OtherOpcodesComeBackUnchangedButForTheFlags) {
    // A status request (opcode 2) with an RCODE the client had set and a count that stays.
    Bytes query = Header(static_cast<uint16_t>((2 << dns::kOpcodeShift) | kRd | 5), 3, 1, 0, 7);
    query.insert(query.end(), {1, 2, 3, 4, 5});
    Answer a = RespondTo(query);
    ASSERT_EQ(a.size, query.size());
    // Opcode and RD survive, QR and RA are added, and the client's RCODE 5 is cleared. Counts of
    // 3, 1, 0 and 7 over five stray octets would be a format error for opcode 0; here they come
    // back as they were.
    EXPECT_EQ(Get16(a.message, 2), (2 << dns::kOpcodeShift) | kRd | dns::kFlagQr | dns::kFlagRa);
    EXPECT_TRUE(std::equal(query.begin() + 4, query.end(), a.message.begin() + 4));
}

TEST(DnsResponder, DropsResponsesAndShortDatagrams) {
    Bytes response = Query("host.lan", dns::kTypeA, dns::kClassIn, dns::kFlagQr);
    EXPECT_EQ(RespondTo(response).size, 0u);
    // Too short for the 12-octet header, so not even a format error goes back.
    EXPECT_EQ(RespondTo(Bytes{0x12, 0x34, 0x01}).size, 0u);
    EXPECT_EQ(RespondTo(Bytes{}).size, 0u);
}

TEST(DnsResponder, ZoneTransferClearsRecursionAndWritesTheOwnerInFull) {
    Bytes query = Query("host.lan", dns::kTypeAxfr);
    // Zone transfer is not an address type: no record, RD cleared.
    Answer a = RespondTo(query);
    ASSERT_EQ(a.size, query.size());
    EXPECT_EQ(Get16(a.message, 2), dns::kFlagQr | dns::kFlagRa);
    EXPECT_EQ(Get16(a.message, 6), 0);
    // The uncompressed owner itself, as the writer makes it.
    uint8_t out[64];
    // 10 counts the closing zero. One octet less room, an empty label, and a label of 64, one over
    // the limit of 63, each give 0.
    ASSERT_EQ(dns::WriteName("host.lan", out, sizeof out), 10u);
    EXPECT_EQ(Bytes(out, out + 10), Labels("host.lan"));
    EXPECT_EQ(dns::WriteName("host.lan", out, 9), 0u);
    EXPECT_EQ(dns::WriteName("a..b", out, sizeof out), 0u);
    EXPECT_EQ(dns::WriteName(std::string(64, 'x').c_str(), out, sizeof out), 0u);
}

TEST(DnsResponder, RecordThatDoesNotFitSetsTruncation) {
    Bytes query = Query("host.lan", dns::kTypeA);
    // Room for 15 of the record's 16 octets: the question goes back alone with TC set, not with
    // part of a record.
    Answer a = RespondTo(query, query.size() + 15);
    ASSERT_EQ(a.size, query.size());
    EXPECT_TRUE(Get16(a.message, 2) & dns::kFlagTc);
    EXPECT_EQ(Get16(a.message, 6), 0);
}

TEST(DnsResponder, OctetsBehindTheQuestionAreNotSentBack) {
    Bytes query = Query("host.lan", dns::kTypeA);
    const std::size_t questionEnd = query.size();
    query.insert(query.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    Answer a = RespondTo(query);
    // The record starts at the question's end and takes the place of the four stray octets: 26 +
    // 16 = 42, not 46.
    ASSERT_EQ(a.size, questionEnd + 16);
    EXPECT_EQ(Get16(a.message, questionEnd), 0xC00C);
}

TEST(DnsResponder, NamesThatAreNoHostNamesReachNoResolver) {
    std::string longName;
    for (int i = 0; i < 5; ++i) longName += std::string(59, 'a') + (i < 4 ? "." : "");  // 299 characters
    // The labels are complete on the wire, so these queries get silence and not a format error,
    // and the name must be refused before the look-up.
    for (const std::string& name : {std::string("bad name.lan"), std::string("ctl\x01.lan"),
                                    std::string("semi;colon"), std::string("new\nline"), longName}) {
        gLookups = 0;
        EXPECT_EQ(RespondTo(Query(name, dns::kTypeA)).size, 0u) << name;
        EXPECT_EQ(gLookups, 0) << name;
    }
}

TEST(DnsNames, ExpansionTable) {
    // Offsets: 12 holds "a.example" in full; 23 a label and a pointer back to "example".
    Bytes base = Header(0);
    Bytes full = Labels("a.example");
    base.insert(base.end(), full.begin(), full.end());       // 12..22
    // 14 is 12 plus the two octets of the label "a", which is where "example" begins.
    base.insert(base.end(), {3, 'w', 'w', 'w', 0xC0, 14});  // 23..28 -> www.example
    struct Case {
        const char* what;
        Bytes tail;  // appended at offset 29
        std::size_t offset;
        bool ok;
        const char* text;
        std::size_t end;
    } cases[] = {
        {"plain", {}, 12, true, "a.example", 23},
        {"label and pointer", {}, 23, true, "www.example", 29},
        {"pointer to a pointer", {0xC0, 23}, 29, true, "www.example", 31},
        {"pointer to itself", {0xC0, 29}, 29, false, "", 0},
        {"forward pointer", {0xC0, 31, 1, 'x', 0}, 29, false, "", 0},
        {"loop through a label", {1, 'x', 0xC0, 29}, 29, false, "", 0},
        {"loop of two pointers", {0xC0, 31, 0xC0, 29}, 31, false, "", 0},
        {"pointer cut short", {0xC0}, 29, false, "", 0},
        {"label runs past the end", {5, 'a', 'b'}, 29, false, "", 0},
        {"no terminating label", {1, 'a'}, 29, false, "", 0},
        {"reserved label type 01", {0x41, 'a', 0}, 29, false, "", 0},
        {"reserved label type 10", {0x81, 'a', 0}, 29, false, "", 0},
        {"dot inside a label", {3, 'a', '.', 'b', 0}, 29, false, "", 0},
        {"NUL inside a label", {2, 'a', 0, 0}, 29, false, "", 0},
        {"offset past the end", {}, 400, false, "", 0},
    };
    for (const Case& c : cases) {
        Bytes message = base;
        message.insert(message.end(), c.tail.begin(), c.tail.end());
        std::string text;
        std::size_t end = 0;
        bool ok = Expand(message, c.offset, text, end);
        EXPECT_EQ(ok, c.ok) << c.what;
        // EXPECT_EQ does not end the test, so text and end are compared only when success was both
        // expected and reported.
        if (ok && c.ok) {
            EXPECT_EQ(text, c.text) << c.what;
            EXPECT_EQ(end, c.end) << c.what;
        }
    }
}

// With a last label of 16 the text is 16 * 62 letters, 16 dots and 16 letters: 992 + 16 + 16 =
// 1024, which passes; 17 gives 1025 and fails. No label is over 63, so only the total can be the
// reason.
TEST(DnsNames, ExpandedTextIsLimitedTo1024Characters) {
    // Sixteen labels of 62 and a last one: 16 * 63 - 1 + 1 + last characters.
    auto name = [](int last) {
        Bytes b = Header(0);
        for (int i = 0; i < 16; ++i) {
            b.push_back(62);
            b.insert(b.end(), 62, 'a');
        }
        b.push_back(static_cast<uint8_t>(last));
        b.insert(b.end(), static_cast<std::size_t>(last), 'b');
        b.push_back(0);
        return b;
    };
    std::string text;
    std::size_t end = 0;
    ASSERT_TRUE(Expand(name(16), 12, text, end));
    EXPECT_EQ(text.size(), 1024u);
    EXPECT_EQ(end, name(16).size());
    EXPECT_FALSE(Expand(name(17), 12, text, end)) << "1025 characters";
}

TEST(DnsResponder, RandomDatagramsOfEveryLengthStayWithinTheirBuffer) {
    // The fixed seed gives the same datagrams on each run, so a failure can be repeated.
    std::mt19937 random(20261221);
    for (std::size_t length = 0; length <= 600; ++length) {
        for (int round = 0; round < 20; ++round) {
            Bytes message(length);
            for (uint8_t& octet : message) octet = static_cast<uint8_t>(random());
            // Many become plausible queries: opcode 0, QR clear, one question; some get a
            // pointer at the name's start.
            if (length >= 12 && round % 2 == 0) {
                // Clears QR and the four opcode bits and leaves the low three flag bits random.
                message[2] &= 0x07;
                message[4] = 0;
                message[5] = 1;
                // Zero answer, authority and additional counts take the message past the count
                // check and on to the name.
                std::fill(message.begin() + 6, message.begin() + 12, 0);
                // Both top bits set turn the first name octet into a pointer with a random 14-bit
                // target.
                if (length > 13 && round % 4 == 0) message[12] |= 0xC0;
            }
            // Exact-size buffer with no room to grow: the sanitizers see any octet beyond it.
            std::size_t size = dns::Respond(message.data(), length, length, FakeResolve);
            EXPECT_LE(size, length);
        }
    }
}
