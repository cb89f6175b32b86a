// Host names from clients: what passes, and the canonical spelling of numeric hosts, checked
// against the system's own numeric parser (the one the connector uses).
#include "runtime/host_name.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The extra byte is for the NUL. The marker keeps a refusal apart from an empty result.
std::string Canonical(std::string_view text) {
    char out[kMaxHostNameLength + 1];
    if (!CanonicalHostName(text, out, sizeof out)) return "<refused>";
    return out;
}

TEST(HostName, OnlyNameAndAddressCharactersPass) {
    // The text is a std::string so that a row can hold an embedded NUL or a name built to an exact
    // length. The "cher" row is split into two literals because the hex escape would otherwise
    // take in the "c" that follows it.
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"www.example.com", true},
        {"my_host-1.lan", true},
        {"10.0.0.1", true},
        {"0x7f.1", true},
        {"a", true},
        {"a.", true},
        {".a", false},
        {"a..b", false},
        {"a..", false},
        {".", false},
        {std::string(kMaxHostNameLength, 'a'), true},
        {std::string(kMaxHostNameLength + 1, 'a'), false},
        {"", false},
        {"evil.example\r\nX-Injected: 1", false},
        {"evil.example\n", false},
        {std::string("a\0b", 3), false},
        {"a\tb", false},
        {"a b", false},
        {"evil.example?@good.example", false},
        {"evil.example#@good.example", false},
        {"user@host", false},
        {"host:80", false},
        {"host/path", false},
        {"%65vil.example", false},
        {"[::1]", false},
        {"b\xc3\xbc" "cher.example", false},
        {"\x7f", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidHostName(c.text), c.valid) << c.text;
}

// Every spelling is read the way inet_aton reads it, or not at all when inet_aton refuses it.
TEST(HostName, NumericSpellingsAgreeWithTheSystemParser) {
    const char* spellings[] = {
        "2130706433", "0x7f.1", "127.1", "0177.0.0.1", "127.0.1", "0x7f000001", "0X7F.0.0.1",
        "0", "00", "4294967295", "0xffffffff", "1.16777215", "1.2.65535", "255.255.255.255",
        "0000000000000000000001", "0x0000000000000000007f", "10.0.0.1", "192.168.001.010",
        // refused by both
        "0x", "0x.1", "08.1", "09", "1.2.3.4.", "1.2.3.4.5", "256.1", "1.16777216", "1.2.65536",
        "4294967296", "0x100000000", "1..2", ".1", "1.2.3.256", "1e", "0xg", "12a", "example.com",
        "99999999999999999999999",
    };
    for (const char* text : spellings) {
        in_addr expected{};
        const bool systemReads = ::inet_aton(text, &expected) != 0;
        uint32_t address = 0;
        ASSERT_EQ(ParseNumericIpv4(text, address), systemReads) << text;
        if (systemReads) {
            // Both addresses are in network byte order, unlike the result of ParseDottedIpv4
            // below.
            EXPECT_EQ(address, expected.s_addr) << text;
        }
    }
}

// Numeric hosts all come out in one dotted spelling, so that later comparisons see the same text
// for the same address. Names keep their case and lose just a trailing dot.
TEST(HostName, CanonicalSpelling) {
    struct Case {
        const char* text;
        const char* canonical;
    } cases[] = {
        {"2130706433", "127.0.0.1"},
        {"0x7f.1", "127.0.0.1"},
        {"127.1", "127.0.0.1"},
        {"0177.0.0.1", "127.0.0.1"},
        {"127.0.0.1", "127.0.0.1"},
        {"127.1.", "127.0.0.1"},  // the resolver drops the dot and then reads a number
        {"Good.Example", "Good.Example"},
        {"good.example.", "good.example"},
        {"1.2.3.256", "1.2.3.256"},  // not a number: stays a name
        {".", "<refused>"},
        {"", "<refused>"},
        {"a\r\nb", "<refused>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Canonical(c.text), c.canonical) << c.text;

    char small[8];
    EXPECT_FALSE(CanonicalHostName("127.0.0.1", small, sizeof small));
    EXPECT_STREQ(small, "");
}

}  // namespace

// The strict dotted form: what people type and the request log writes, nothing looser.
TEST(HostName, DottedAddressIsFourDecimalParts) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t hostOrder;
    } cases[] = {
        {"10.0.0.5", true, 0x0A000005u}, {"255.255.255.255", true, 0xFFFFFFFFu}, {"0.0.0.0", true, 0},
        {"10.0.0", false, 0},            {"10.0.0.256", false, 0},                {" 10.0.0.5", false, 0},
        {"10.0.0.5 ", false, 0},         {"0x7f.0.0.1", false, 0},                {"2130706433", false, 0},
        {"1.2.3.4.5", false, 0},         {"1..2.3", false, 0},                    {"", false, 0},
        {"1.2.3.0004", false, 0},        {"Unknown", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t address = 7;
        EXPECT_EQ(ParseDottedIpv4(c.text, address), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(address, c.hostOrder) << c.text;
    }
}
