/*
 * Runs CheckBlockLists against a resolver that answers from tables and logs its queries, so that
 * both the verdict and the exact look-ups can be compared. For a relay address the zones are asked
 * in order for an A record, and a listed answer leads to a TXT query whose text completes the
 * result. A listing without text decides nothing and the search goes on. The final test turns to
 * DnsBlockListResolver with a server setting it cannot use.
 */
#include "mail/block_list_check.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Answers from a table; records every name asked.
class TableResolver : public BlockListResolver {
  public:
    // Keys are full query names, with the address reversed in front of the zone.
    std::map<std::string, uint32_t> addresses;
    std::map<std::string, std::string> texts;
    std::vector<std::string> asked;

    bool LookupAddress(const std::string& name, uint32_t& address) override {
        // Logged before the table is searched, so that misses show up in asked too.
        asked.push_back("A " + name);
        auto found = addresses.find(name);
        if (found == addresses.end()) return false;
        address = found->second;
        return true;
    }
    bool LookupText(const std::string& name, std::string& text) override {
        asked.push_back("TXT " + name);
        auto found = texts.find(name);
        if (found == texts.end()) return false;
        text = found->second;
        return true;
    }
};

// Zone names count from 1 while the array counts from 0: zones[0] is "z1.test".
BlockListZones Zones() {
    BlockListZones zones;
    for (int i = 0; i < kBlockListZoneCount; ++i)
        zones[static_cast<std::size_t>(i)] = "z" + std::to_string(i + 1) + ".test";
    return zones;
}

constexpr uint32_t kListed = 0x7F000002;  // 127.0.0.2

TEST(BlockListCheck, FirstListingInZoneOrderWins) {
    TableResolver dns;
    dns.addresses["7.113.0.203.z3.test"] = kListed;
    dns.texts["7.113.0.203.z3.test"] = "listed in three";
    dns.addresses["7.113.0.203.z5.test"] = kListed;
    dns.texts["7.113.0.203.z5.test"] = "listed in five";
    std::string result;
    // Of the two addresses the last is dropped, leaving 203.0.113.7. Zones z1 and z2 miss and z3
    // decides, so z5 is not asked although it lists the address as well.
    EXPECT_TRUE(CheckBlockLists({"Received: from a [203.0.113.7]\r\n", "Received: from b [198.51.100.1]\r\n"},
                                Zones(), dns, result));
    EXPECT_EQ(result, "203.0.113.7 z3.test: listed in three");
    EXPECT_EQ(dns.asked, (std::vector<std::string>{"A 7.113.0.203.z1.test", "A 7.113.0.203.z2.test",
                                                   "A 7.113.0.203.z3.test", "TXT 7.113.0.203.z3.test"}));
}

TEST(BlockListCheck, UndecidedZonesCountAsNotListed) {
    TableResolver dns;
    dns.addresses["7.113.0.203.z1.test"] = 0x7F000102;  // 127.0.1.2: outside 127.0.0.x
    dns.texts["7.113.0.203.z1.test"] = "ignored";
    dns.addresses["7.113.0.203.z2.test"] = kListed;  // listed, but no TXT answer
    dns.addresses["7.113.0.203.z3.test"] = 0x08080808;
    std::string result;
    EXPECT_FALSE(CheckBlockLists({"Received: [203.0.113.7]\r\n"}, Zones(), dns, result));
    EXPECT_EQ(result, "OK");
    EXPECT_EQ(dns.asked.size(), 10u) << "nine address look-ups and the one TXT query";
}

TEST(BlockListCheck, SkipsPrivateAddressesAndEmptyZones) {
    TableResolver dns;
    BlockListZones zones = Zones();
    zones[0].clear();
    std::string result;
    EXPECT_FALSE(CheckBlockLists(
        {"Received: [10.1.2.3]\r\n", "Received: [192.168.1.1]\r\n", "Received: [172.32.0.1]\r\n",
         "Received: [127.0.0.1]\r\n", "Received: [9.9.9.9]\r\n"},
        zones, dns, result));
    EXPECT_EQ(result, "OK");
    ASSERT_EQ(dns.asked.size(), 8u);
    EXPECT_EQ(dns.asked.front(), "A 1.0.32.172.z2.test");
}

TEST(BlockListCheck, NoAddressesNoLookups) {
    TableResolver dns;
    // A leftover value shows that the result is overwritten with "OK" even when there is nothing
    // to ask.
    std::string result = "stale";
    EXPECT_FALSE(CheckBlockLists({}, Zones(), dns, result));
    EXPECT_EQ(result, "OK");
    EXPECT_TRUE(dns.asked.empty());
}

TEST(BlockListCheck, UnusableServerSettingFailsEveryLookup) {
    DnsBlockListResolver dns("not an address");
    EXPECT_FALSE(dns.Ready());
    uint32_t address = 0;
    // The look-up may still be called when the resolver is not ready; it reports no answer, which
    // the check treats as not listed.
    EXPECT_FALSE(dns.LookupAddress("2.0.0.127.z1.test", address));
}

}  // namespace
