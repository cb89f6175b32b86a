/*
 * Checks the readers and writers of SOCKS4, SOCKS4a and SOCKS5 messages on plain octet arrays. A
 * stream reader is given all octets received so far and answers with a status and a size: the
 * total it wants to see for kNeedMore, or the length of the message for kComplete. The caller
 * repeats the call with more data until the status changes. ReadUdpHeader only accepts or refuses,
 * because a datagram arrives whole. Addresses are kept in network byte order and ports as plain
 * numbers.
 */
#include "proxies/socks_messages.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using socks::Parse;
using Bytes = std::vector<uint8_t>;

namespace {

// Joins the parts in order, so a message can be spelled as fixed octets, text and length octets
// side by side.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// SOCKS4 texts end with a NUL, which nul adds; SOCKS5 texts have a length octet in front instead,
// which the caller writes.
Bytes Text(const std::string& s, bool nul = false) {
    Bytes out(s.begin(), s.end());
    if (nul) out.push_back(0);
    return out;
}

// The result is in network byte order, as in the messages, so it compares directly with a parsed
// address.
uint32_t Ip(const char* dotted) { return inet_addr(dotted); }

// Feeds a reader the message one octet more at a time, as a slow client would send it: every
// prefix must ask for more (and for no fewer octets than it has), and the whole gives the
// final result. Under the sanitizers this also proves no read past the given size.
template <typename Reader>
socks::ParseResult FeedSlowly(const Bytes& message, Reader read) {
    for (std::size_t n = 0; n < message.size(); ++n) {
        // A new vector of just n octets puts anything beyond them outside the container. For n = 0
        // its data() may be null, so a reader has to check the size before it looks at the data.
        Bytes prefix(message.begin(), message.begin() + static_cast<long>(n));
        socks::ParseResult r = read(prefix.data(), prefix.size());
        // A prefix that already counts as complete or invalid ends the loop, and its result goes
        // to the caller's own checks.
        if (r.status != Parse::kNeedMore) return r;
        // The size is a total, not the number of missing octets. If it were not above n, a caller
        // waiting for that total would make no progress; if it were above the message length, it
        // would wait for octets that never come.
        EXPECT_GT(r.size, n);
        EXPECT_LE(r.size, message.size()) << "asked for more than the message holds";
    }
    return read(message.data(), message.size());
}

}  // namespace

// The total is 2 + NMETHODS, known once two octets are there: {5, 2, 0} asks for 4. Before that
// the reader asks for 2. Octets behind the greeting are not counted in its size.
TEST(SocksGreeting, ReadsMethodsAndAsksForWhatIsMissing) {
    struct Case {
        Bytes bytes;
        Parse status;
        std::size_t size;
        bool noAuth, userPassword;
    } cases[] = {
        {{}, Parse::kNeedMore, 2, false, false},
        {{5}, Parse::kNeedMore, 2, false, false},
        {{5, 2, 0}, Parse::kNeedMore, 4, false, false},  // NMETHODS larger than what follows
        {{5, 2, 0, 2}, Parse::kComplete, 4, true, true},
        {{5, 1, 2}, Parse::kComplete, 3, false, true},
        {{5, 0}, Parse::kComplete, 2, false, false},
        {{5, 3, 1, 0x80, 0xFF, 9}, Parse::kComplete, 5, false, false},  // octet after the greeting left
        {{4, 1, 0}, Parse::kInvalid, 0, false, false},
    };
    for (const Case& c : cases) {
        socks::Greeting g;
        socks::ParseResult r = socks::ReadGreeting(c.bytes.data(), c.bytes.size(), g);
        EXPECT_EQ(r.status, c.status) << c.bytes.size();
        EXPECT_EQ(r.size, c.size) << c.bytes.size();
        if (r.status == Parse::kComplete) {
            EXPECT_EQ(g.offersNoAuth, c.noAuth);
            EXPECT_EQ(g.offersUserPassword, c.userPassword);
        }
    }
    // The longest greeting has 2 + 255 = 257 octets. The no-authentication method stands last, so
    // it is found only if the whole list is searched.
    Bytes all(257, 1);
    all[0] = 5;
    all[1] = 255;
    all[256] = 0;
    socks::Greeting g;
    auto r = FeedSlowly(all, [&](const uint8_t* d, std::size_t n) { return socks::ReadGreeting(d, n, g); });
    EXPECT_EQ(r.status, Parse::kComplete);
    EXPECT_EQ(r.size, 257u);
    EXPECT_TRUE(g.offersNoAuth);
}

// The second argument says whether a password is needed. User and password is also the answer when
// the client did not offer it, as for onlyNone with true.
TEST(SocksGreeting, NoAuthOnlyWhenNoPasswordIsNeededAndOffered) {
    socks::Greeting onlyNone{1, true, false}, onlyPassword{1, false, true}, both{2, true, true};
    EXPECT_EQ(socks::ChooseMethod(onlyNone, false), socks::kMethodNoAuth);
    EXPECT_EQ(socks::ChooseMethod(onlyNone, true), socks::kMethodUserPassword);
    EXPECT_EQ(socks::ChooseMethod(onlyPassword, false), socks::kMethodUserPassword);
    EXPECT_EQ(socks::ChooseMethod(both, false), socks::kMethodNoAuth);
    EXPECT_EQ(socks::ChooseMethod(both, true), socks::kMethodUserPassword);
    uint8_t out[2];
    socks::WriteMethodSelection(socks::kMethodUserPassword, out);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{5, 2}));
}

// The version octet is not checked, as 1, 0x42 and 7 all pass; it is kept so that the reply can
// repeat it.
TEST(SocksCredentials, ReadsUserAndPasswordAndEchoesVersion) {
    Bytes message = Concat({{1, 3}, Text("bob"), {6}, Text("secret")});
    socks::Credentials c;
    auto r =
        FeedSlowly(message, [&](const uint8_t* d, std::size_t n) { return socks::ReadCredentials(d, n, c); });
    ASSERT_EQ(r.status, Parse::kComplete);
    EXPECT_EQ(r.size, message.size());
    EXPECT_EQ(c.version, 1);
    EXPECT_STREQ(c.userName, "bob");
    EXPECT_STREQ(c.password, "secret");

    // Both texts have the greatest length one octet can state, so each buffer must hold 255 octets
    // and a NUL.
    Bytes longest = Concat({{0x42, 255}, Bytes(255, 'u'), {255}, Bytes(255, 'p')});
    r = FeedSlowly(longest, [&](const uint8_t* d, std::size_t n) { return socks::ReadCredentials(d, n, c); });
    ASSERT_EQ(r.status, Parse::kComplete);
    EXPECT_EQ(std::string(c.userName), std::string(255, 'u'));
    EXPECT_EQ(std::string(c.password), std::string(255, 'p'));

    Bytes emptyPassword = {7, 1, 'a', 0};
    r = socks::ReadCredentials(emptyPassword.data(), emptyPassword.size(), c);
    ASSERT_EQ(r.status, Parse::kComplete);
    EXPECT_STREQ(c.password, "");

    // ULEN or PLEN beyond the data: more is asked for, nothing is read past it.
    Bytes shortUser = {1, 10, 'a', 'b'};
    // The password length is not known yet, so the reader asks only as far as that octet: 2 + 10 +
    // 1 = 13.
    EXPECT_EQ(socks::ReadCredentials(shortUser.data(), shortUser.size(), c).size, 13u);
    Bytes shortPassword = {1, 1, 'a', 9, 'x'};
    // Here both lengths are known, and the total is 2 + 1 + 1 + 9 = 13.
    EXPECT_EQ(socks::ReadCredentials(shortPassword.data(), shortPassword.size(), c).size, 13u);

    uint8_t reply[2];
    socks::WriteCredentialsReply(0x01, 0, reply);
    EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{1, 0}));
    socks::WriteCredentialsReply(0x05, 1, reply);
    EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{5, 1}));
}

TEST(SocksRequest5, ReadsAddressesAndNames) {
    socks::Request5 req;
    // All reads in this test fill the same req, so the checks after a read see what that read
    // stored.
    auto read = [&](const uint8_t* d, std::size_t n) { return socks::ReadRequest5(d, n, req); };

    // The port has its high octet first: 0x1F90 is 8080.
    Bytes ipv4 = {5, 1, 0, 1, 127, 0, 0, 1, 0x1F, 0x90};
    auto r = FeedSlowly(ipv4, read);
    ASSERT_EQ(r.status, Parse::kComplete);
    EXPECT_EQ(r.size, 10u);
    EXPECT_EQ(req.command, socks::kConnect);
    EXPECT_EQ(req.address, Ip("127.0.0.1"));
    EXPECT_EQ(req.port, 8080);

    // A name of 3 octets fits in the first ten.
    Bytes three = Concat({{5, 2, 0, 3, 3}, Text("abc"), {0, 21}});
    r = read(three.data(), three.size());
    ASSERT_EQ(r.status, Parse::kComplete);
    EXPECT_EQ(r.size, 10u);
    EXPECT_STREQ(req.name, "abc");
    EXPECT_EQ(req.port, 21);

    // The longest request has 4 + 1 + 255 + 2 = 262 octets, and 0x01BB is port 443.
    Bytes longest = Concat({{5, 1, 0, 3, 255}, Bytes(255, 'n'), {0x01, 0xBB}});
    r = FeedSlowly(longest, read);
    ASSERT_EQ(r.status, Parse::kComplete);
    EXPECT_EQ(r.size, 262u);
    EXPECT_EQ(std::string(req.name), std::string(255, 'n'));
    EXPECT_EQ(req.port, 443);

    // A whole IPv6 request would have 4 + 16 + 2 = 22 octets, yet ten are enough here, since the
    // address is not needed for the failure reply.
    Bytes ipv6 = {5, 1, 0, 4, 0, 0, 0, 0, 0, 0};
    r = read(ipv6.data(), ipv6.size());
    EXPECT_EQ(r.status, Parse::kComplete);  // answered with the failure reply
    EXPECT_EQ(req.addressType, socks::kAddressIpv6);
}

// A request is refused as soon as the deciding octet is there, without asking for more: {6} by its
// version, {5, 7} by its command. Names need at least 3 octets, because two would make a request
// of only 4 + 1 + 2 + 2 = 9.
TEST(SocksRequest5, RefusesWhatEndsWithoutReply) {
    const Bytes cases[] = {
        {5, 1, 0, 3, 0, 0, 0, 0, 0, 0},  // name lengths 0-2
        {5, 1, 0, 3, 1, 'a', 0, 80, 0, 0},
        {5, 2, 0, 3, 2, 'a', 'b', 0, 80, 0},
        {5, 3, 0, 3, 9, 'a', 'b', 'c', 'd', 'e'},  // UDP ASSOCIATE needs an IPv4 address
        {5, 3, 0, 4, 0, 0, 0, 0, 0, 0},
        {5, 0, 0, 1, 1, 2, 3, 4, 0, 80},  // unknown commands
        {5, 4, 0, 1, 1, 2, 3, 4, 0, 80},
        {4, 1, 0, 1, 1, 2, 3, 4, 0, 80},  // wrong version
        // Known before ten octets: a one-octet name makes a request of eight.
        {5, 1, 0, 3, 1, 'a', 0, 80},
        {5, 3, 0, 3},
        {5, 7},
        {6},
    };
    for (const Bytes& c : cases) {
        socks::Request5 req;
        EXPECT_EQ(socks::ReadRequest5(c.data(), c.size(), req).status, Parse::kInvalid)
            << int(c[1]) << " " << int(c[3]) << " " << int(c[4]);
    }
}

TEST(SocksRequest5, RepliesAreTenOctets) {
    uint8_t out[10];
    // 1080 is 4 * 256 + 56, written as 0x04, 0x38.
    socks::WriteReply5(socks::kSucceeded, Ip("10.1.2.3"), 1080, out);
    EXPECT_EQ(Bytes(out, out + 10), (Bytes{5, 0, 0, 1, 10, 1, 2, 3, 0x04, 0x38}));

    // The failure reply is the request's own first ten octets with REP 1.
    Bytes named = Concat({{5, 1, 0, 3, 11}, Text("example.org"), {0, 80}});
    socks::Request5 req;
    ASSERT_EQ(socks::ReadRequest5(named.data(), named.size(), req).status, Parse::kComplete);
    // The request must have been read first, since the reply is built from what req kept of it.
    // For this name the ten octets end after "examp".
    socks::WriteFailureReply5(req, out);
    Bytes expected(named.begin(), named.begin() + 10);
    expected[1] = 1;
    EXPECT_EQ(Bytes(out, out + 10), expected);
}

TEST(SocksUdpHeader, ParsesOnlyWellFormedDatagrams) {
    socks::UdpHeader h;
    // With an IPv4 address the header alone takes 4 + 4 + 2 = 10 octets, so even size 10 is
    // refused: at least one octet of payload must follow.
    for (std::size_t size = 0; size <= 10; ++size) {
        Bytes d(size, 0);
        if (size > 3) d[3] = 1;
        EXPECT_FALSE(socks::ReadUdpHeader(d.data(), d.size(), h)) << size;
    }
    Bytes ipv4 = {0, 0, 0, 1, 127, 0, 0, 1, 0x13, 0x88, 'x', 'y'};
    ASSERT_TRUE(socks::ReadUdpHeader(ipv4.data(), ipv4.size(), h));
    EXPECT_EQ(h.address, Ip("127.0.0.1"));
    EXPECT_EQ(h.port, 5000);
    // The size is that of the header, which is also the offset of the payload, here 'x'.
    EXPECT_EQ(h.size, 10u);

    // Both reserved octets must be 0, so each is set in turn while the other stays 0.
    Bytes rsv = ipv4;
    rsv[1] = 1;
    EXPECT_FALSE(socks::ReadUdpHeader(rsv.data(), rsv.size(), h));
    rsv = ipv4;
    rsv[0] = 0x80;
    EXPECT_FALSE(socks::ReadUdpHeader(rsv.data(), rsv.size(), h));
    Bytes fragment = ipv4;
    fragment[2] = 7;  // FRAG is not examined
    EXPECT_TRUE(socks::ReadUdpHeader(fragment.data(), fragment.size(), h));

    Bytes named = Concat({{0, 0, 0, 3, 9}, Text("localhost"), {0, 53}, Text("q")});
    ASSERT_TRUE(socks::ReadUdpHeader(named.data(), named.size(), h));
    EXPECT_STREQ(h.name, "localhost");
    EXPECT_EQ(h.port, 53);
    // 4 + 1 + 9 + 2 = 16, so the payload "q" is at offset 16.
    EXPECT_EQ(h.size, 16u);
    Bytes noPayload(named.begin(), named.end() - 1);  // exactly LEN + 7 octets
    EXPECT_FALSE(socks::ReadUdpHeader(noPayload.data(), noPayload.size(), h));
    Bytes nameBeyond = {0, 0, 0, 3, 200, 'a', 'b', 'c', 'd', 'e', 'f'};
    EXPECT_FALSE(socks::ReadUdpHeader(nameBeyond.data(), nameBeyond.size(), h));
    // 30 octets would hold an IPv6 header of 22 and a payload, so it is the address type that is
    // refused, not the size.
    Bytes ipv6(30, 0);
    ipv6[3] = 4;
    EXPECT_FALSE(socks::ReadUdpHeader(ipv6.data(), ipv6.size(), h));

    uint8_t out[10];
    socks::WriteUdpHeader(Ip("192.168.1.2"), 53, out);
    EXPECT_EQ(Bytes(out, out + 10), (Bytes{0, 0, 0, 1, 192, 168, 1, 2, 0, 53}));
}

TEST(SocksRequest4, ReadsConnectBindAnd4aNames) {
    socks::Request4 req;
    auto read = [&](const uint8_t* d, std::size_t n) { return socks::ReadRequest4(d, n, req); };

    // Eight fixed octets come first, then the USERID, whose end is known only by its NUL, so each
    // prefix without it must ask for more.
    Bytes plain = Concat({{4, 1, 0, 80, 127, 0, 0, 1}, Text("alice", true)});
    auto r = FeedSlowly(plain, read);
    ASSERT_EQ(r.status, Parse::kComplete);
    EXPECT_EQ(r.size, plain.size());
    EXPECT_FALSE(req.hasName);
    EXPECT_EQ(req.address, Ip("127.0.0.1"));
    EXPECT_EQ(req.port, 80);

    // 0.0.0.1 and 0.0.0.0 both begin with "0.0.0.": a name follows the USERID.
    for (uint8_t last : {1, 0}) {
        // The empty USERID is a single NUL, and the name starts right behind it.
        Bytes named = Concat({{4, 1, 0x1F, 0x90, 0, 0, 0, last}, Text("", true), Text("localhost", true)});
        r = FeedSlowly(named, read);
        ASSERT_EQ(r.status, Parse::kComplete);
        EXPECT_EQ(r.size, named.size());
        EXPECT_TRUE(req.hasName);
        EXPECT_STREQ(req.name, "localhost");
    }
    // BIND reads no name.
    Bytes bind = Concat({{4, 2, 0, 21, 0, 0, 0, 1}, Text("u", true), Text("ignored", true)});
    r = read(bind.data(), bind.size());
    ASSERT_EQ(r.status, Parse::kComplete);
    // 8 + "u" + NUL makes 10; the second text is left unread although the address begins with
    // "0.0.0.".
    EXPECT_EQ(r.size, 10u);
    EXPECT_FALSE(req.hasName);
}

TEST(SocksRequest4, LimitsUserIdAndName) {
    socks::Request4 req;
    Bytes head = {4, 1, 0, 80, 10, 0, 0, 1};
    Bytes head4a = {4, 1, 0, 80, 0, 0, 0, 9};
    struct Case {
        Bytes bytes;
        Parse status;
    } cases[] = {
        {Concat({head, Bytes(255, 'u'), {0}}), Parse::kComplete},
        {Concat({head, Bytes(256, 'u'), {0}}), Parse::kInvalid},
        {Concat({head, Bytes(256, 'u')}), Parse::kInvalid},  // no NUL yet, already too long
        {Concat({head, Bytes(255, 'u')}), Parse::kNeedMore},
        {Concat({head4a, {0}, Bytes(246, 'n'), {0}}), Parse::kComplete},
        {Concat({head4a, {0}, Bytes(247, 'n'), {0}}), Parse::kInvalid},
        {Concat({head4a, {0}, Bytes(247, 'n')}), Parse::kInvalid},
        {Concat({{5}, Bytes(9, 0)}), Parse::kInvalid},
    };
    // The USERID may have 255 octets and the name 246. One more is refused even before a NUL
    // arrives, so a text that never ends cannot keep the reader asking for more.
    for (const Case& c : cases) {
        EXPECT_EQ(socks::ReadRequest4(c.bytes.data(), c.bytes.size(), req).status, c.status)
            << c.bytes.size();
    }
    Bytes shortHead = {4, 1, 0};
    // The smallest request has the eight fixed octets and the NUL of an empty USERID, hence 9.
    EXPECT_EQ(socks::ReadRequest4(shortHead.data(), shortHead.size(), req).size, 9u);

    uint8_t out[8];
    // Unlike the SOCKS5 reply, this one begins with 0 and has the port before the address.
    socks::WriteReply4(socks::kUnreachable, 8080, Ip("1.2.3.4"), out);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0, 92, 0x1F, 0x90, 1, 2, 3, 4}));
}
