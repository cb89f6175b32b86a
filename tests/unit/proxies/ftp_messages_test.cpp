/*
 * Checks how the FTP proxy reads and writes its line texts, without opening a connection. The
 * client's USER line becomes a Login, which the formatters turn into the command for the server
 * and the text for the log. PORT commands and 227 replies become a HostPort, which can be written
 * out again in the same six-number form. The table tests look at the output values only where a
 * row expects success, so what a refused line leaves in them is not settled here.
 */
#include "proxies/ftp_messages.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

using ftp::Command;
using ftp::GreetingLine;
using ftp::HostPort;

TEST(FtpLogin, SplitsAtTheLastAtSignAndReadsThePort) {
    struct Case {
        std::string line;
        bool ok;
        std::string user, site;
        int port;
    } cases[] = {
        {"USER anonymous@ftp.example.org\r\n", true, "anonymous", "ftp.example.org", 21},
        {"user bob@10.0.0.5:2121\r\n", true, "bob", "10.0.0.5", 2121},
        {"UsEr bob@host", true, "bob", "host", 21},  // a cut line has no line end
        {"USER a@b@files.example.net\r\n", true, "a@b", "files.example.net", 21},
        {"USER me@my_host-1.lan:65535\r\n", true, "me", "my_host-1.lan", 65535},
        {"USER @host\r\n", true, "", "host", 21},
        {"USER bob@host\n", true, "bob", "host", 21},
        {"USER bob\r\n", false, "", "", 0},                 // no "@"
        {"PASS bob@host\r\n", false, "", "", 0},            // not USER
        {"USERbob@host\r\n", false, "", "", 0},
        {"USER bob@\r\n", false, "", "", 0},                // no site
        {"USER bob@host:\r\n", false, "", "", 0},           // colon without a port
        {"USER bob@host:0\r\n", false, "", "", 0},
        {"USER bob@host:65536\r\n", false, "", "", 0},
        {"USER bob@host:21x\r\n", false, "", "", 0},
        {"USER bob@host:123456\r\n", false, "", "", 0},
        {"USER bob@ho st\r\n", false, "", "", 0},           // not a host name
        {"USER bob@host/../etc\r\n", false, "", "", 0},
        {"USER bob@host%0a\r\n", false, "", "", 0},
        {std::string("USER b\x01ob@host\r\n"), false, "", "", 0},  // control octet in the user
        {std::string("USER bob@ho\x7fst\r\n"), false, "", "", 0},
        {"USER bob@" + std::string(256, 'a') + "\r\n", false, "", "", 0},
        {"USER bob@" + std::string(255, 'a') + "\r\n", true, "bob", std::string(255, 'a'), 21},
    };
    for (const Case& c : cases) {
        ftp::Login login;
        EXPECT_EQ(ftp::SplitLogin(c.line, login), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(login.user, c.user) << c.line;
        EXPECT_EQ(login.site, c.site) << c.line;
        EXPECT_EQ(login.port, c.port) << c.line;
    }
}

TEST(FtpLogin, AnOverlongUserLineSplitsWithoutReadingPastIt) {
    // What the line reader returns for a 4095-octet USER line: the first 4093 octets, no end.
    std::string line = "USER " + std::string(4080, 'u') + "@host.example";
    // The full line has 5 + 4080 + 13 = 4098 octets, so this drops the last five. The site begins
    // at offset 4086 and keeps 7 octets, "host.ex", which still passes as a host name.
    line.resize(4093);
    ftp::Login login;
    ASSERT_TRUE(ftp::SplitLogin(line, login));
    EXPECT_EQ(login.site, "host.ex");
    EXPECT_EQ(login.user.size(), 4080u);
}

// The whole word must match, so "PORTAL" and "PASVX" count as other commands. The four extended
// words share one value, and a bare line end is as empty as no text at all.
TEST(FtpCommands, AreToldApartByTheirWordInAnyCase) {
    struct Case {
        const char* line;
        Command command;
    } cases[] = {
        {"PORT 1,2,3,4,5,6\r\n", Command::kPort}, {"port 1,2,3,4,5,6\r\n", Command::kPort},
        {"PASV\r\n", Command::kPasv},             {"pasv\r\n", Command::kPasv},
        {"EPSV\r\n", Command::kExtended},         {"epsv ALL\r\n", Command::kExtended},
        {"EPRT |1|127.0.0.1|5000|\r\n", Command::kExtended}, {"LPSV\r\n", Command::kExtended},
        {"LPRT 4,4,127,0,0,1,2,1,2\r\n", Command::kExtended},
        {"PORTAL\r\n", Command::kOther},          {"PASVX\r\n", Command::kOther},
        {"RETR file\r\n", Command::kOther},       {"\r\n", Command::kEmpty},
        {"", Command::kEmpty},
    };
    for (const Case& c : cases) EXPECT_EQ(ftp::ClassifyCommand(c.line), c.command) << c.line;
}

// The first four numbers are the address, the last two the port with its high octet first: 4,1
// gives 4 * 256 + 1 = 1025. Blanks around the numbers are allowed; signs, dots and trailing text
// are not. The huge number must be refused, not wrapped into range.
TEST(FtpPort, ReadsSixNumbersOfAtMost255) {
    struct Case {
        const char* line;
        bool ok;
        const char* address;
        int port;
    } cases[] = {
        {"PORT 127,0,0,1,4,1\r\n", true, "127.0.0.1", 1025},
        {"port 192,168,1,20,255,255\r\n", true, "192.168.1.20", 65535},
        {"PORT  10, 0, 0, 1, 0, 21 \r\n", true, "10.0.0.1", 21},
        {"PORT 127,0,0,1,4\r\n", false, "", 0},          // too few numbers
        {"PORT 127,0,0,1,4,\r\n", false, "", 0},
        {"PORT\r\n", false, "", 0},
        {"PORT 127,0,0,256,4,1\r\n", false, "", 0},      // above 255
        {"PORT 127,0,0,1,4,1000000000000\r\n", false, "", 0},
        {"PORT 127,0,0,1,4,1,7\r\n", false, "", 0},      // text after the numbers
        {"PORT 127,0,0,1,4,1x\r\n", false, "", 0},
        {"PORT -1,0,0,1,4,1\r\n", false, "", 0},
        {"PORT 127.0.0.1.4.1\r\n", false, "", 0},
        {"PORT127,0,0,1,4,1\r\n", false, "", 0},
    };
    for (const Case& c : cases) {
        HostPort where;
        EXPECT_EQ(ftp::ParsePortCommand(c.line, where), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(where.DottedAddress(), c.address) << c.line;
        // inet_addr returns network byte order, so this fixes the order NetworkAddress must use,
        // while the port is a plain number.
        EXPECT_EQ(where.NetworkAddress(), inet_addr(c.address)) << c.line;
        EXPECT_EQ(where.port, c.port) << c.line;
    }
}

TEST(FtpPassiveReply, TakesTheNumbersAfterTheCodeInAnyWording) {
    struct Case {
        const char* line;
        bool ok;
        const char* address;
        int port;
    } cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,195,80)\r\n", true, "127.0.0.1", 50000},
        {"227 Entering passive mode (10,1,2,3,0,21).\r\n", true, "10.1.2.3", 21},
        {"227 =192,168,0,9,4,1\r\n", true, "192.168.0.9", 1025},
        {"227 Passive 2 go: 10,0,0,1,1,2\r\n", true, "10.0.0.1", 258},  // a number in the wording first
        {"227-Entering Passive Mode (1,2,3,4,5,6)\r\n", true, "1.2.3.4", 1286},
        {"227 Entering Passive Mode\r\n", false, "", 0},              // no numbers
        {"227 Entering Passive Mode (127,0,0,1,195)\r\n", false, "", 0},
        {"227 Entering Passive Mode (127,0,0,300,1,1)\r\n", false, "", 0},
        {"228 Entering Passive Mode (127,0,0,1,195,80)\r\n", false, "", 0},
        {"2270 (127,0,0,1,195,80)\r\n", false, "", 0},
        {"425 Can't open data connection.\r\n", false, "", 0},
        {"227", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        HostPort where;
        EXPECT_EQ(ftp::ParsePassiveReply(c.line, where), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(where.DottedAddress(), c.address) << c.line;
        EXPECT_EQ(where.port, c.port) << c.line;
    }
}

// The port 2121 is read from the line but appears in neither text.
TEST(FtpTexts, LoginTextsCarryTheUserAndSiteAsGiven) {
    ftp::Login login;
    ASSERT_TRUE(ftp::SplitLogin("USER a@b@files.example.net:2121\r\n", login));
    EXPECT_EQ(ftp::FormatUserCommand(login), "USER a@b\r\n");
    EXPECT_EQ(ftp::FormatLogDetail(login), "CONNECT a@b@files.example.net");
}

TEST(FtpTexts, PortAndPassiveReplyAreWrittenAsTheServerAndClientReadThem) {
    HostPort where = HostPort::From(inet_addr("192.168.7.1"), 50001);
    // 50001 is 195 * 256 + 81, hence the last two numbers.
    EXPECT_EQ(ftp::FormatPortCommand(where), "PORT 192,168,7,1,195,81\r\n");
    EXPECT_EQ(ftp::FormatPassiveReply(where), "227 Entering Passive Mode (192,168,7,1,195,81)\r\n");
    HostPort back;
    // Reading the written reply back must give the same address and port, so writer and reader
    // agree on the octet order.
    ASSERT_TRUE(ftp::ParsePassiveReply(ftp::FormatPassiveReply(where), back));
    EXPECT_EQ(back.NetworkAddress(), where.NetworkAddress());
    EXPECT_EQ(back.port, where.port);
}

// "220-" and a bare "220" are passed over while the greeting goes on. Another three-digit code is
// a refusal, even the preliminary 120, whereas "22 short" has no such code and counts as banner
// text.
TEST(FtpGreeting, OnlyA220LineWithASpaceEndsIt) {
    struct Case {
        const char* line;
        GreetingLine kind;
    } cases[] = {
        {"220 ready\r\n", GreetingLine::kEnd},        {"220-welcome\r\n", GreetingLine::kSkip},
        {"220\r\n", GreetingLine::kSkip},             {"  some banner text\r\n", GreetingLine::kSkip},
        {"421 too many users\r\n", GreetingLine::kRefused},
        {"120 wait a minute\r\n", GreetingLine::kRefused},
        {"22 short\r\n", GreetingLine::kSkip},        {"", GreetingLine::kSkip},
    };
    for (const Case& c : cases) EXPECT_EQ(ftp::ClassifyGreetingLine(c.line), c.kind) << c.line;
}

