/*
 * Checks the pure text and byte handling behind the block-list look-up, without any network. Relay
 * addresses are taken from Received lines, private ones are set apart, and the rest are turned
 * into query names. The A and TXT answers to such queries are then read from messages made by
 * DnsAnswer, including cut and inconsistent ones. The last test covers how header lines are
 * recognised and how a subject gets its tag.
 */
#include "mail/block_list_answers.h"

#include <gtest/gtest.h>

#include "mail/dns_answer_builder.h"
#include "runtime/host_name.h"

namespace {

using mail_test::DnsAnswer;

// A text that does not parse is reported as a failure but does not stop the calling test.
uint32_t Ip(const char* text) {
    uint32_t address = 0;
    EXPECT_TRUE(ParseDottedIpv4(text, address)) << text;
    return address;
}

TEST(ReceivedLines, TakesBracketedAddressesAndDropsTheLast) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<const char*> addresses;
    } cases[] = {
        {"three_hops_drop_sender",
         {"Received: from pub (pub [203.0.113.7])\r\n", "received: from relay ([198.51.100.2])\r\n",
          "RECEIVED: from pc [192.0.2.9]\r\n"},
         {"203.0.113.7", "198.51.100.2"}},
        {"single_address_kept", {"Received: from a ([203.0.113.7])\r\n"}, {"203.0.113.7"}},
        {"not_addresses_skipped",
         {"Received: from a ([IPv6:2001:db8::1])\r\n", "Received: by b ] and [1.2.3.4]\r\n",
          "Received: [1.2.3]\r\n", "Received: [1.2.3.256]\r\n", "Received: [01.2.3.4 ]\r\n",
          "Received: no brackets\r\n", "Received: [1.2.3.4\r\n"},
         {}},
        {"first_brackets_only",
         {"Received: [host] [1.2.3.4]\r\n", "Received: [5.6.7.8] [9.9.9.9]\r\n"},
         {"5.6.7.8"}},
        {"leading_zero_parts", {"Received: [010.001.002.003]\r\n", "Received: [8.8.8.8]\r\n"}, {"10.1.2.3"}},
        {"no_lines", {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> expected;
        for (const char* text : c.addresses) expected.push_back(Ip(text));
        EXPECT_EQ(RelayAddresses(c.lines), expected) << c.name;
    }
}

TEST(ReceivedLines, PrivateRangesAreNeverLookedUp) {
    for (const char* text : {"10.1.2.3", "10.255.255.255", "127.0.0.1", "172.16.0.0", "172.20.0.1",
                             "172.31.255.255", "192.168.1.1"}) {
        EXPECT_TRUE(NeverLookedUp(Ip(text))) << text;
    }
    for (const char* text :
         {"172.32.0.1", "172.15.255.255", "11.0.0.1", "192.169.0.1", "128.0.0.1", "203.0.113.7"}) {
        EXPECT_FALSE(NeverLookedUp(Ip(text))) << text;
    }
}

TEST(BlockListNames, ReverseTheAddressBeforeTheZone) {
    EXPECT_EQ(BlockListQueryName(Ip("203.0.113.7"), "zen.example"), "7.113.0.203.zen.example");
    EXPECT_EQ(FormatDottedIpv4(Ip("1.20.255.0")), "1.20.255.0");
}

TEST(BlockListAnswers, AddressAnswers) {
    uint32_t address = 0;
    auto listed = DnsAnswer("7.113.0.203.z.test", 1).A(127, 0, 0, 2).Bytes();
    ASSERT_TRUE(FirstAddressRecord(listed.data(), listed.size(), address));
    EXPECT_TRUE(ListedAnswer(address));

    // Reading the record succeeds and yet the answer is no listing: a listing must lie in
    // 127.0.0.x, and the third part is 1 here. The two functions therefore have to be checked
    // separately.
    auto outside = DnsAnswer("x.z.test", 1).A(127, 0, 1, 2).Bytes();
    ASSERT_TRUE(FirstAddressRecord(outside.data(), outside.size(), address));
    EXPECT_FALSE(ListedAnswer(address));

    auto public_ = DnsAnswer("x.z.test", 1).A(8, 8, 8, 8).A(127, 0, 0, 2).Bytes();
    ASSERT_TRUE(FirstAddressRecord(public_.data(), public_.size(), address));
    EXPECT_FALSE(ListedAnswer(address)) << "only the first address counts";

    // Record type 5 is a CNAME; its data is the label "y" followed by a pointer to offset 12,
    // where the question's name begins. The reader has to step over it by its length to reach the
    // A record.
    auto cname_first =
        DnsAnswer("x.z.test", 1).Record(5, std::string("\x01y\xC0\x0C", 4)).A(127, 0, 0, 4).Bytes();
    ASSERT_TRUE(FirstAddressRecord(cname_first.data(), cname_first.size(), address));
    EXPECT_EQ(address, Ip("127.0.0.4"));

    auto empty = DnsAnswer("x.z.test", 1).Bytes();
    EXPECT_FALSE(FirstAddressRecord(empty.data(), empty.size(), address));
    // The C string ends at its zero byte, so the record holds the single byte 0x7f, three bytes
    // short of an IPv4 address.
    auto shortA = DnsAnswer("x.z.test", 1).Record(1, "\x7f\x00").Bytes();
    EXPECT_FALSE(FirstAddressRecord(shortA.data(), shortA.size(), address));
    // The one record present is valid, but the message as a whole is refused because its count
    // does not match its content.
    auto claims = DnsAnswer("x.z.test", 1).A(127, 0, 0, 2).ClaimAnswers(3).Bytes();
    EXPECT_FALSE(FirstAddressRecord(claims.data(), claims.size(), address))
        << "more records claimed than held";
    auto cut = DnsAnswer("x.z.test", 1).A(127, 0, 0, 2).Bytes();
    // Two bytes less cuts into the four address bytes of the record; five bytes are not even a
    // full 12-byte DNS header.
    EXPECT_FALSE(FirstAddressRecord(cut.data(), cut.size() - 2, address));
    EXPECT_FALSE(FirstAddressRecord(cut.data(), 5, address));
}

// Strings within a record and across consecutive TXT records are joined without a separator, until
// a record of another type or an empty one ends the text. CR and LF become one space each, so the
// text cannot start a header line of its own. In string_claims_more_than_it_holds the length byte
// says 9 while 5 characters follow.
TEST(BlockListAnswers, TxtAnswers) {
    struct Case {
        const char* name;
        std::vector<uint8_t> answer;
        bool ok;
        const char* text;
    } cases[] = {
        {"one_string", DnsAnswer("n", 16).Txt({"Listed, see site"}).Bytes(), true, "Listed, see site"},
        {"strings_and_records_joined", DnsAnswer("n", 16).Txt({"ab", "cd"}).Txt({"ef"}).Bytes(), true,
         "abcdef"},
        {"stops_at_other_type", DnsAnswer("n", 16).Txt({"ab"}).A(1, 2, 3, 4).Txt({"zz"}).Bytes(), true, "ab"},
        {"stops_at_empty_record", DnsAnswer("n", 16).Txt({"ab"}).Record(16, "").Txt({"zz"}).Bytes(), true,
         "ab"},
        {"control_characters_become_spaces", DnsAnswer("n", 16).Txt({"a\r\nX-Evil: 1"}).Bytes(), true,
         "a  X-Evil: 1"},
        {"string_claims_more_than_it_holds", DnsAnswer("n", 16).Record(16, "\x09short").Bytes(), false, ""},
        {"more_records_claimed_than_held", DnsAnswer("n", 16).Txt({"ab"}).ClaimAnswers(4).Bytes(), false, ""},
        {"no_records", DnsAnswer("n", 16).Bytes(), false, ""},
        {"empty_string_only", DnsAnswer("n", 16).Txt({""}).Bytes(), false, ""},
        {"garbage", {1, 2, 3}, false, ""},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(TxtRecordText(c.answer.data(), c.answer.size(), text), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(text, c.text) << c.name;
        }
    }
    // Twenty records of 200 characters offer 4000 in total. The surplus beyond kMaxListedText is
    // cut off and the call still succeeds.
    DnsAnswer big("n", 16);
    for (int i = 0; i < 20; ++i) big.Txt({std::string(200, 'x')});
    std::string text;
    ASSERT_TRUE(TxtRecordText(big.Bytes().data(), big.Bytes().size(), text));
    EXPECT_EQ(text.size(), kMaxListedText);
}

TEST(HeaderScan, ClassifiesAndTagsLines) {
    EXPECT_EQ(ClassifyHeaderLine("Received: from x\r\n"), HeaderLine::kReceived);
    EXPECT_EQ(ClassifyHeaderLine("RECEIVED:x\r\n"), HeaderLine::kReceived);
    EXPECT_EQ(ClassifyHeaderLine("subject: hi\r\n"), HeaderLine::kSubject);
    EXPECT_EQ(ClassifyHeaderLine("\r\n"), HeaderLine::kEnd);
    // The end of the headers needs the full CRLF; a lone LF does not count.
    EXPECT_EQ(ClassifyHeaderLine("\n"), HeaderLine::kOther);
    EXPECT_EQ(ClassifyHeaderLine("X-Subject: hi\r\n"), HeaderLine::kOther);

    // The name is rewritten as "Subject:" whatever its case, blanks after the colon are dropped,
    // and the line keeps its own ending, CRLF or LF.
    EXPECT_EQ(TaggedSubject("Subject: Meeting\r\n"), "Subject: [SPAM]Meeting\r\n");
    EXPECT_EQ(TaggedSubject("SUBJECT:   Re: x\n"), "Subject: [SPAM]Re: x\n");
    EXPECT_EQ(TaggedSubject("subject:\r\n"), "Subject: [SPAM]\r\n");
}

}  // namespace
