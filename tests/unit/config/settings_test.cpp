/*
 * Checks the settings record against its INI file inside a temporary program directory. The usual
 * path is to write a file, Load it, look at fields, change some, Save, and read the file's raw
 * values back, since several settings are stored in another form than they are held. Runtime
 * mirrors, read through free functions such as IdleTimeoutSeconds, must follow both Load and Save.
 * Route choice is tested on a record in memory alone, and the last test reloads while other
 * threads read.
 */
#include "config/settings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "config/password_scramble.h"
#include "config/runtime_mirrors.h"
#include "config/settings_defaults.h"
#include "config/settings_fields.h"
#include "platform/autostart.h"
#include "settings_fixture.h"

namespace {

using SettingsTest = ProgramDirTest;

TEST_F(SettingsTest, MissingFileGivesTheDefaults) {
    settings->Load();
    const Settings& s = *settings;
    EXPECT_EQ(s.StartHttp, 1);
    EXPECT_EQ(s.StartAdmin, 0);
    EXPECT_EQ(s.StartDNS, 1);
    EXPECT_EQ(s.SocketIdleTimeout, 300);
    EXPECT_EQ(s.HttpPort, 808);
    EXPECT_EQ(s.TelnetPort, 23);
    EXPECT_EQ(s.PortPOP3, 110);
    EXPECT_EQ(s.DisableExternalUser, 1);
    EXPECT_EQ(s.AutoDetect, 1);
    EXPECT_EQ(s.MaximumBandwidthChart, 262144);
    EXPECT_EQ(s.HotKey, 'C');
    EXPECT_EQ(s.popToken, '#');
    EXPECT_EQ(s.ftpToken, '@');
    EXPECT_EQ(s.newsToken, '#');
    EXPECT_STREQ(s.Language, "English");
    EXPECT_STREQ(s.LogPath, (dir.Path() + "/Log").c_str());
    EXPECT_STREQ(s.DNSPrimary, kDefaultDNSPrimary);
    EXPECT_STREQ(s.WebSitesCheckInternet, kDefaultWebSitesCheckInternet);
    EXPECT_STREQ(s.ServerBindIP, "0.0.0.0");
    EXPECT_STREQ(s.NVATitle, "Norton AntiVirus");
    EXPECT_STREQ(s.RouteProtocol[4], "HTTP");
    EXPECT_EQ(s.RoutePort[2], 808);
    EXPECT_EQ(s.AuthorityFailed.Effective(), kDefaultAuthorityFailed);
    EXPECT_EQ(s.internalAddresses[0], 0u);
    // Without a script file there is still a string, an empty one and not a null pointer. The
    // ASSERT stops the test before the next line would dereference null.
    ASSERT_TRUE(s.AutoProxyScript());
    EXPECT_EQ(*s.AutoProxyScript(), "");
    EXPECT_EQ(s.autoStart, 0);
    // Load must publish the mirrors even when there was no file to read.
    EXPECT_EQ(IdleTimeoutSeconds(), 300);
    EXPECT_EQ(LogFolder(), dir.Path() + "/Log");
}

TEST_F(SettingsTest, IdleTimeoutIsMinutesInTheFileAndWholeSecondsInMemory) {
    // The saved text has one decimal, so a round trip can shift it: 1.99 minutes is 119.4 seconds,
    // held as 119, and 119 / 60 = 1.98 is written as 2.0. 1e12 stops at the largest int, which is
    // 35791394.1 minutes. "inf" counts as no number and gives 0.
    struct Case {
        const char* stored;
        int seconds;
        const char* saved;
    } cases[] = {{"2.5", 150, "2.5"},  {"0.5", 30, "0.5"},
                 {"0", 0, "0.0"},      {"5", 300, "5.0"},
                 {"1.99", 119, "2.0"}, {"abc", 0, "0.0"},
                 {"-1", -60, "-1.0"},  {"+3x", 180, "3.0"},
                 {"inf", 0, "0.0"},    {"1e12", 2147483647, "35791394.1"}};
    // One record serves all cases, so each Load must also overwrite what the case before it left
    // behind.
    for (const Case& c : cases) {
        WriteIni(std::string("[System]\nSocketIdleTimeout=") + c.stored + "\n");
        settings->Load();
        EXPECT_EQ(settings->SocketIdleTimeout, c.seconds) << c.stored;
        EXPECT_EQ(IdleTimeoutSeconds(), c.seconds) << c.stored;
        settings->Save();
        EXPECT_EQ(IniValue("System", "SocketIdleTimeout"), c.saved) << c.stored;
    }
}

TEST_F(SettingsTest, StartDnsIsOffOnlyForMinusOne) {
    struct Case {
        const char* line;
        int loaded;
    } cases[] = {
        {"", 1}, {"StartDNS=0\n", 1}, {"StartDNS=1\n", 1}, {"StartDNS=-1\n", 0}, {"StartDNS=-2\n", 1}};
    for (const Case& c : cases) {
        WriteIni(std::string("[System]\n") + c.line);
        settings->Load();
        EXPECT_EQ(settings->StartDNS, c.loaded) << c.line;
    }
    // Off has to be written as -1. A stored 0 loads as on, as the table above shows, so writing
    // the field's own 0 would switch DNS on again at the next start.
    settings->StartDNS = 0;
    settings->Save();
    EXPECT_EQ(IniValue("System", "StartDNS"), "-1");
    settings->StartDNS = 1;
    settings->Save();
    EXPECT_EQ(IniValue("System", "StartDNS"), "1");
}

TEST_F(SettingsTest, MapCountIsCutToFifty) {
    std::string ini = "[Map]\nCount=80\n";
    for (int n = 1; n <= 80; ++n)
        ini += "Host" + std::to_string(n) + "=h" + std::to_string(n) + "\nPortIn" + std::to_string(n) + "=" +
               std::to_string(1000 + n) + "\nPortType" + std::to_string(n) + "=1\n";
    ini += "Host1=" + std::string(300, 'x') + "\n";  // a second Host1: the first one counts
    WriteIni(ini);
    settings->Load();
    EXPECT_EQ(settings->MapCount, 50);
    // Keys count from 1 and the array from 0, so the last entry kept is Host50 at index 49, with
    // port 1000 + 50.
    EXPECT_STREQ(settings->mapEntries[49].Host, "h50");
    EXPECT_EQ(settings->mapEntries[49].PortIn, 1050);
    EXPECT_EQ(settings->mapEntries[0].PortType, 1);
    settings->Save();
    // The cut number is written back, not the 80 that the file claimed.
    EXPECT_EQ(IniValue("Map", "Count"), "50");

    WriteIni("[Map]\nCount=2\nHost1=" + std::string(300, 'x') + "\nHost2=b\n");
    settings->Load();
    EXPECT_EQ(std::strlen(settings->mapEntries[0].Host), kMapHostSize - 1);
    EXPECT_STREQ(settings->mapEntries[2].Host, "");  // entries past Count are cleared on reload
    // A negative count is taken as 0, so that it can serve as a loop bound.
    WriteIni("[Map]\nCount=-4\n");
    settings->Load();
    EXPECT_EQ(settings->MapCount, 0);
}

TEST_F(SettingsTest, LocalIpFillsTheAddressTableOnlyBeforeAutoDetectIsKnown) {
    // Two addresses more than the ten the table takes from this text.
    std::string twelve;
    for (int i = 1; i <= 12; ++i) twelve += "192.168.1." + std::to_string(i) + ";";
    WriteIni("[System]\nAutoDetect=0\nLocalIP=" + twelve + "\n");
    settings->Load();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(settings->internalAddresses[i], inet_addr(("192.168.1." + std::to_string(i + 1)).c_str()));
    // The slot after the last address stays zero and so marks the end of the list.
    EXPECT_EQ(settings->internalAddresses[10], 0u);

    // Not an address: skipped; blanks around items are allowed.
    WriteIni("[System]\nAutoDetect=1\nLocalIP=10.0.0.1; bogus ;;10.0.0.2\n");
    settings->Load();  // AutoDetect was 0 before this load: the table is refilled
    EXPECT_EQ(settings->internalAddresses[0], inet_addr("10.0.0.1"));
    EXPECT_EQ(settings->internalAddresses[1], inet_addr("10.0.0.2"));
    // Skipped items leave no gaps: the bogus name and the empty item between the semicolons take
    // no slot, so the second valid address follows the first directly.
    EXPECT_EQ(settings->internalAddresses[2], 0u);

    WriteIni("[System]\nAutoDetect=1\nLocalIP=10.9.9.9\n");
    settings->Load();  // AutoDetect is 1 now: detection owns the table
    EXPECT_EQ(settings->internalAddresses[0], inet_addr("10.0.0.1"));
    // The text field follows the file even when the table is left alone.
    EXPECT_STREQ(settings->LocalIP, "10.9.9.9");
}

TEST_F(SettingsTest, PasswordsAreStoredScrambled) {
    // Three characters make nine digits; the extra two form no whole group of three and are
    // dropped.
    WriteIni("[System]\nPassword=" + ScramblePassword("abc") + "12\n");  // 11 digits
    settings->Load();
    EXPECT_STREQ(settings->Password, "abc");

    std::strcpy(settings->Password, "pwd");
    std::strcpy(settings->DialPassword, "dial secret");
    std::strcpy(settings->RoutePassword[3], "pop3");
    settings->Save();
    std::string stored = IniValue("System", "Password");
    // Three digits for each of the three characters of "pwd".
    EXPECT_EQ(stored.size(), 9u);
    EXPECT_EQ(stored.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(IniValue("Dial", "Password"), ScramblePassword("dial secret"));
    auto copy = LoadedCopy();
    EXPECT_STREQ(copy->DialPassword, "dial secret");
    EXPECT_STREQ(copy->RoutePassword[3], "pop3");
    // Searches the whole file, so the plain password may not turn up under some other key either.
    EXPECT_EQ(dir.Read("Qorvane.ini").find("dial secret"), std::string::npos);
}

TEST_F(SettingsTest, AllHideIsAlwaysOffAfterLoadButWrittenOnSave) {
    WriteIni("[System]\nAllHide=1\n");
    settings->Load();
    EXPECT_EQ(settings->AllHide, 0);
    // Set after the load, which has just cleared it; otherwise Save would have no 1 to write.
    settings->AllHide = 1;
    settings->Save();
    EXPECT_EQ(IniValue("System", "AllHide"), "1");
    settings->Load();
    EXPECT_EQ(settings->AllHide, 0);
}

TEST_F(SettingsTest, StringExTextNamingAFileSendsTheFileAndFallsBackToTheText) {
    // Nine characters of markup, the zero and "tail" make 14. The explicit length carries the zero
    // into the file, and the test then expects the content back beyond it.
    dir.Write("forbidden.htm", std::string("<b>no</b>\0tail", 14));
    dir.Write("auth.htm", "denied page");
    // One page is named relative to the program directory and one by its full path; both must be
    // found.
    WriteIni("[StringEx]\nWebSiteForbidden=forbidden.htm\nAuthorityFailed=" + dir.File("auth.htm") +
             "\nWebAuthTitle=" + dir.File("auth.htm") + "\nWebContentForbidden=" + dir.Path() + "\n");
    settings->Load();
    EXPECT_EQ(settings->WebSiteForbidden.Effective(), std::string("<b>no</b>\0tail", 14));
    EXPECT_EQ(settings->AuthorityFailed.Effective(), "denied page");
    EXPECT_STREQ(settings->WebAuthTitle, dir.File("auth.htm").c_str());  // always a text
    EXPECT_EQ(settings->WebContentForbidden.Effective(), dir.Path());    // a directory is not a file

    std::filesystem::remove(dir.File("forbidden.htm"));
    // The content read earlier must not outlive this load: with the file gone, the name itself
    // becomes the text to send.
    settings->Load();
    EXPECT_EQ(settings->WebSiteForbidden.Effective(), "forbidden.htm");
    settings->Save();  // the name is written back, not the content
    EXPECT_EQ(IniValue("StringEx", "AuthorityFailed"), dir.File("auth.htm"));
}

TEST_F(SettingsTest, AddMessageAndAutoProxyScriptComeFromTheProgramDirectory) {
    dir.Write("AddMessage.htm", std::string(5000, 'm'));
    dir.Write("AutoProxy.pac", std::string(70000, 'p'));
    settings->Load();
    // addMessage is a fixed buffer and gives one place to its terminator, while the script is a
    // counted string and may use its full limit.
    EXPECT_EQ(std::strlen(settings->addMessage), kAddMessageSize - 1);
    EXPECT_EQ(settings->AutoProxyScript()->size(), kAutoProxyScriptSize);

    // One file is now empty and the other gone. Both must clear what the first load put there.
    dir.Write("AddMessage.htm", "");
    std::filesystem::remove(dir.File("AutoProxy.pac"));
    settings->Load();
    EXPECT_STREQ(settings->addMessage, "");
    EXPECT_EQ(*settings->AutoProxyScript(), "");
}

TEST_F(SettingsTest, SpecialTextKeys) {
    // Covers values that need more than a plain copy: a letter inside a key combination, texts
    // longer than their buffers, and tokens of which just the first character counts.
    WriteIni("[System]\nHotKey=CTRL+ALT+Z\nLanguage=" + std::string(5000, 'L') +
             "\nWebSitesCheckInternet=" + std::string(5000, 'w') +
             "\n[Token]\nPOP3=%%\nFTP=\n[ShutDown]\nTime=  07:30 \n[Log]\nLogPath=\n");
    settings->Load();
    EXPECT_EQ(settings->HotKey, 'Z');
    EXPECT_EQ(std::strlen(settings->Language), kTextSize - 1);
    EXPECT_EQ(std::strlen(settings->WebSitesCheckInternet), kLongTextSize - 1);
    EXPECT_EQ(settings->popToken, '%');
    // An empty value that is present gives an empty token, not the default '@'.
    EXPECT_EQ(settings->ftpToken, '\0');
    EXPECT_STREQ(settings->ShutDownTime, "07:30");
    EXPECT_STREQ(settings->LogPath, (dir.Path() + "/Log").c_str());  // empty means the default

    WriteIni("[System]\nHotKey=ALT+X\n");
    settings->Load();
    EXPECT_EQ(settings->HotKey, 'Z');  // not of the form: the previous letter stays
    settings->Save();
    EXPECT_EQ(IniValue("System", "HotKey"), "CTRL+ALT+Z");
    // Emptied by hand, because the file just loaded says nothing about this token.
    settings->ftpToken = '\0';
    settings->Save();
    // IniValue would give "<missing>" for an absent key, so this shows that an empty token is
    // written as an empty value.
    EXPECT_EQ(IniValue("Token", "FTP"), "");
}

// Every ordinary field set to a value of its own, saved and loaded again, comes back unchanged.
TEST_F(SettingsTest, EveryOrdinaryFieldRoundTrips) {
    int n = 3;
    for (const FieldBinding& f : OrdinaryFields(*settings)) {
        // The counter rises with each field, so numbers and texts differ from one another and a
        // value stored under a neighbour's key shows up. Switches can take just 0 or 1 and
        // alternate by the counter's parity.
        if (f.number) *f.number = f.kind == FieldKind::Switch ? (n++ % 2) : 1000 + n++;
        if (f.text) std::snprintf(f.text, f.capacity, "%s-%d", f.key.c_str(), n++);
    }
    settings->Save();
    auto copy = LoadedCopy();
    // The bindings point into the record they were made from. Both lists come from the same
    // function, so equal positions stand for the same field.
    std::vector<FieldBinding> expected = OrdinaryFields(*settings), got = OrdinaryFields(*copy);
    // Must stop on a mismatch, since the loop indexes the second list by the size of the first.
    ASSERT_EQ(expected.size(), got.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i].number) {
            EXPECT_EQ(*expected[i].number, *got[i].number) << expected[i].key;
        }
        if (expected[i].text) {
            EXPECT_STREQ(expected[i].text, got[i].text) << expected[i].key;
        }
    }
    // A round trip alone would still pass if Load and Save agreed on a wrong key, so two names are
    // checked in the file itself.
    EXPECT_EQ(IniValue("System", "StartFTP"), std::to_string(settings->StartFtp));
    EXPECT_EQ(IniValue("Port", "TELNET"), std::to_string(settings->TelnetPort));
}

TEST_F(SettingsTest, SaveKeepsKeptValuesUnknownKeysAndLayout) {
    // Mixes keys that Save must leave at their stored values, a section of the user's own, a
    // comment and a lower-case [system].
    const std::string original =
        "; written by hand\n"
        "[system]\n"
        "Ver=6.6\n"
        "NTUserAuth=1\n"
        "NTDomain=OFFICE\n"
        "MaxConnectionMode=3\n"
        "TimeoutMAC=150\n"
        "SOCKS5UDP=0\n"
        "WebCachedEx=1\n"
        "[Mail]\n"
        "DNSPrimary=ns1.test\n"
        "EnableESMTP=5\n"
        "[ListWidth]\n"
        "Account=100,120,90\n"
        "[MMS]\n"
        "FileIndex=17\n"
        "[Custom]\n"
        "anything=goes\n"
        "[DestDisabled]\n"
        "Port=25;110\n"
        "[AntiVirus]\n"
        "NVAClass=SomeClass\n";
    WriteIni(original);
    settings->Load();
    settings->Save();
    std::string saved = dir.Read("Qorvane.ini");
    // rfind with position 0 tests a prefix: it can match at the very start only, so the comment
    // and the first lines must stand unmoved at the top of the file.
    EXPECT_EQ(
        saved.rfind(
            "; written by hand\n[system]\nVer=6.6\nNTUserAuth=1\nNTDomain=OFFICE\nMaxConnectionMode=3\n", 0),
        0u)
        << saved;
    // Sections are asked for as "System" although the file spells it [system]. The plain find
    // after the loop does regard case, so a hit there would mean that a second section had been
    // added.
    for (auto [section, key, value] : std::vector<std::tuple<const char*, const char*, const char*>>{
             {"System", "TimeoutMAC", "150"},
             {"System", "SOCKS5UDP", "0"},
             {"System", "WebCachedEx", "1"},
             {"Mail", "DNSPrimary", "ns1.test"},
             {"Mail", "EnableESMTP", "5"},
             {"ListWidth", "Account", "100,120,90"},
             {"MMS", "FileIndex", "17"},
             {"Custom", "anything", "goes"},
             {"DestDisabled", "Port", "25;110"},
             {"AntiVirus", "NVAClass", "SomeClass"}})
        EXPECT_EQ(IniValue(section, key), value) << key;
    // One System section, however it is spelled.
    EXPECT_EQ(saved.find("[System]"), std::string::npos);
}

// A file saved by an editor with a byte-order mark and CRLF: its first section is read, and a
// save keeps the mark and the line ends and writes no second System section.
TEST_F(SettingsTest, ByteOrderMarkAndCrlfFileIsReadAndSavedInItsOwnStyle) {
    WriteIni("\xEF\xBB\xBF[System]\r\nStartHttp=0\r\nVer=6.6\r\n[Port]\r\nHTTP=8123\r\n");
    settings->Load();
    EXPECT_EQ(settings->StartHttp, 0);
    // Save also writes settings this short file does not hold, so the line-end check below covers
    // added lines as well as kept ones.
    settings->Save();
    const std::string saved = dir.Read("Qorvane.ini");
    EXPECT_EQ(saved.rfind("\xEF\xBB\xBF[System]\r\nStartHttp=0\r\nVer=6.6\r\n", 0), 0u) << saved;
    std::size_t systems = 0;
    for (std::size_t at = saved.find("[System]"); at != std::string::npos; at = saved.find("[System]", at + 1))
        ++systems;
    EXPECT_EQ(systems, 1u);
    // Every line ends with CRLF.
    for (std::size_t at = saved.find('\n'); at != std::string::npos; at = saved.find('\n', at + 1))
        ASSERT_EQ(saved[at - 1], '\r') << saved.substr(at > 40 ? at - 40 : 0, 40);
    EXPECT_EQ(IniValue("Port", "HTTP"), "8123");
}

TEST_F(SettingsTest, SaveReplacesTheFileAtomicallyWithMode0600) {
    settings->Load();
    settings->Save();
    struct stat st {};
    ASSERT_EQ(stat(dir.File("Qorvane.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ino_t before = st.st_ino;
    settings->HttpPort = 8080;
    settings->Save();
    ASSERT_EQ(stat(dir.File("Qorvane.ini").c_str(), &st), 0);
    // With a new inode under the old name, a process that still has the earlier file open goes on
    // reading its complete earlier content.
    EXPECT_NE(st.st_ino, before);
    EXPECT_EQ(IniValue("Port", "HTTP"), "8080");
}

TEST_F(SettingsTest, DamagedFileGivesDefaultsWithoutCrashing) {
    std::string junk(20000, '\0');
    // 7919 and 251 share no factor, so each run of 251 bytes holds every value from 0 to 250 once,
    // among them zeros, line breaks, brackets and equals signs. The junk is therefore nasty but
    // the same on each run.
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) % 251);
    WriteIni("[System]\nStartHttp=0\n" + junk + "\n[Port]\nHTTP=9");  // truncated, no final newline
    settings->Load();
    EXPECT_EQ(settings->SocketIdleTimeout, 300);
    // The junk must neither swallow the [Port] section after it nor cost the last line, which has
    // no line end, its value.
    EXPECT_EQ(settings->HttpPort, 9);
    settings->Save();
    EXPECT_EQ(IniValue("Port", "HTTP"), "9");
}

TEST_F(SettingsTest, MirrorsFollowLoadAndSave) {
    WriteIni(
        "[System]\nBugTrace=1\nSocketIdleTimeout=1\n[Networks]\nServerBindIP=127.0.0.1\n[Log]\nLogPath=/tmp/"
        "q\n");
    settings->Load();
    EXPECT_TRUE(BugTraceEnabled());
    EXPECT_EQ(IdleTimeoutSeconds(), 60);
    EXPECT_EQ(ServerBindIp(), "127.0.0.1");
    EXPECT_EQ(LogFolder(), "/tmp/q");
    // Save has to publish these changes itself, as no Load follows that could do it.
    settings->BugTrace = 0;
    std::strcpy(settings->ServerBindIP, "0.0.0.0");
    settings->Save();
    EXPECT_FALSE(BugTraceEnabled());
    EXPECT_EQ(ServerBindIp(), "0.0.0.0");
}

TEST_F(SettingsTest, AutoStartFollowsTheAutostartEntry) {
    settings->Load();
    EXPECT_EQ(settings->autoStart, 0);
    settings->autoStart = 1;
    settings->Save();
    ASSERT_TRUE(AutostartEntryPresent());
    // A moved program: Load points the entry at the running executable again.
    std::string path = AutostartEntryPath();
    // SetUp pointed the configuration folder at xdg, so this overwrites the entry that Save has
    // just made. X-Mine stands for a line the program does not know.
    dir.Write("xdg/autostart/qorvane.desktop",
              "[Desktop Entry]\nType=Application\nExec=/old/place/qorvane\nX-Mine=1\n");
    // Cleared first, so that the 1 expected below can come from nothing but the entry being
    // present.
    settings->autoStart = 0;
    settings->Load();
    EXPECT_EQ(settings->autoStart, 1);
    std::string entry = testing_support::TempDir::ReadFile(path);
    // The closing line break in the searched text makes the whole Exec value count, not just its
    // beginning.
    EXPECT_NE(entry.find("Exec=" + AutostartExecValue(ExecutablePath()) + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("X-Mine=1"), std::string::npos);
    settings->autoStart = 0;
    // Saving with the switch off must remove the entry, not merely record the 0.
    settings->Save();
    EXPECT_FALSE(AutostartEntryPresent());
}

TEST(CascadeRouteTest, RouteChoice) {
    auto s = std::make_unique<Settings>();
    std::strcpy(s->ProxyAddr, "general.test");
    s->CascadePort = 3128;
    std::strcpy(s->Protocol, "HTTP");
    s->NeedAuth = 1;
    std::strcpy(s->CascadeUserName, "gu");
    std::strcpy(s->CascadePassword, "gp");
    // Each route gets an address and port of its own, so a result shows which index it was built
    // from.
    for (int i = 0; i < kRouteCount; ++i) {
        std::snprintf(s->RouteProxyAddr[i], kTextSize, "route%d.test", i);
        s->RoutePort[i] = 1000 + i;
        std::strcpy(s->RouteUserName[i], "ru");
    }
    // Lower case on purpose: route 0 must not forward plainly with "http", while the common route,
    // spelled "HTTP", does so for the same index.
    std::strcpy(s->RouteProtocol[0], "http");
    std::strcpy(s->RouteProtocol[1], "SOCKS5");
    std::strcpy(s->RouteProtocol[4], "HTTP");

    // The global value goes into CascadingProxy and the family value into the one Cascading entry
    // under test. Plain forwarding needs both index 0 and the exact spelling "HTTP". Indexes 5 and
    // -1 name no route and must give a disabled one with an empty address.
    struct Case {
        int global;
        int family;
        int index;
        int enabled;
        const char* address;
        int forwardHttp;
    } cases[] = {
        {0, 0, 0, 0, "route0.test", 0},  // family keys even when off; lower-case http is no plain forwarding
        {0, 1, 0, 1, "route0.test", 0},
        {0, 1, 1, 1, "route1.test", 0},
        {0, 1, 4, 1, "route4.test", 0},   // "HTTP" forwards only on the web route
        {1, 0, 0, 1, "general.test", 1},  // the global switch takes the common route for every family
        {1, 0, 3, 1, "general.test", 0},
        {1, 1, 2, 1, "general.test", 0},
        {0, 1, 5, 0, "", 0},
        {0, 1, -1, 0, "", 0},  // no such route
    };
    for (const Case& c : cases) {
        s->CascadingProxy = c.global;
        // Clears the switches of the other routes, so nothing is left over from the case before.
        // For 5 and -1 no entry matches and all of them are off.
        for (int i = 0; i < kRouteCount; ++i) s->Cascading[i] = (i == c.index) ? c.family : 0;
        CascadeRoute r = s->GetCascadeRoute(c.index);
        SCOPED_TRACE("global " + std::to_string(c.global) + " family " + std::to_string(c.family) +
                     " index " + std::to_string(c.index));
        // A route that is off can still carry an address, as the first case shows, so callers have
        // to look at enabled and not at whether the address is empty.
        EXPECT_EQ(r.enabled, c.enabled);
        EXPECT_STREQ(r.address, c.address);
        EXPECT_EQ(r.forwardHttp, c.forwardHttp);
        if (c.global) {
            EXPECT_EQ(r.port, 3128);
            EXPECT_EQ(r.needAuth, 1);
            EXPECT_STREQ(r.password, "gp");
        } else if (c.index >= 0 && c.index < kRouteCount) {
            // Indexes without a route are left out here; for them the address, enabled and
            // forwardHttp checks above are the whole promise.
            EXPECT_EQ(r.port, 1000 + c.index);
            EXPECT_STREQ(r.userName, "ru");
        }
    }
}

}  // namespace

namespace {

// Workers read the record while a reload rewrites it: texts stay terminated within their
// buffers and the file contents they hold stay alive.
TEST_F(SettingsTest, ReloadWhileWorkersRead) {
    dir.Write("page.htm", std::string(3000, 'p'));
    dir.Write("AutoProxy.pac", std::string(2000, 'a'));
    const std::string withFile =
        "[StringEx]\nAuthorityFailed=page.htm\n[System]\nLanguage=" + std::string(1500, 'x') + "\n";
    const std::string withText = "[StringEx]\nAuthorityFailed=short\n[System]\nLanguage=y\n";
    // The file is replaced as Save replaces it, so that each Load sees a whole file.
    auto replaceIni = [&](const std::string& content) {
        // The new content is written beside the target, in the same directory, because a rename
        // replaces a file in one step only within one file system.
        dir.Write("next.ini", content);
        std::filesystem::rename(dir.File("next.ini"), dir.File("Qorvane.ini"));
    };
    // Loaded once before the readers start, so that they never meet a record that has not been
    // filled.
    replaceIni(withText);
    settings->Load();
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Kept in a string of the reader's own, so both checks on it look at the same
                // content even if a reload happens in between.
                std::string body = settings->AuthorityFailed.Effective();
                // The page, or a text (that may be changing under the reader) within its buffer.
                EXPECT_TRUE(body == std::string(3000, 'p') || body.size() < kTextSize) << body.size();
                // strnlen stops at the buffer's size, so a missing terminator shows as a result of
                // kTextSize and not as a read past the end.
                EXPECT_LT(strnlen(settings->Language, kTextSize), kTextSize);
                // The script must be there at any moment of a reload, with no gap in which the
                // pointer is null.
                EXPECT_TRUE(settings->AutoProxyScript());
                reads.fetch_add(1);
            }
        });
    for (int i = 0; i < 200; ++i) {
        // Alternates between the page and the short text, so each reload after the first drops or
        // brings in file content that a reader may be using.
        replaceIni(i % 2 ? withFile : withText);
        settings->Load();
    }
    // Must come before the joins, since the readers loop until they see it.
    stop = true;
    for (auto& r : readers) r.join();
    // Without a single finished pass the checks in the readers would have shown nothing.
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
