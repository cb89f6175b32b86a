// The dialogs' values between the settings and the controls: number texts, the Options
// dialog's addresses and ports, the Advanced sheet, the port map and the log actions.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "config/settings.h"
#include "console/advanced_values.h"
#include "console/chart_series.h"
#include "console/log_actions.h"
#include "console/number_text.h"
#include "console/options_values.h"
#include "console/port_map_values.h"

namespace {
// The address comes back in network byte order, as inet_pton writes it, which is the form
// LoadOptions is given below. The call's result is not checked, so pass only well-formed dotted
// text.
uint32_t Ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}
}  // namespace

TEST(NumberText, LeadingDigitsRule) {
    // Leading blanks are skipped, then a sign and digits are read up to the first other character,
    // so "1.5" gives 1 and text without digits gives 0. Values past the int range stop at its
    // ends. The lowest int is written as a subtraction because 2147483648 does not fit an int
    // literal.
    const std::pair<const char*, int> cases[] = {
        {"808", 808},  {"  42x", 42}, {"abc", 0},  {"", 0}, {"-7", -7}, {"+9", 9},
        {"99999999999999999999", 2147483647}, {"-99999999999999999999", -2147483647 - 1}, {"1.5", 1}};
    for (const auto& [text, value] : cases) EXPECT_EQ(TextToInt(text), value) << text;
    // This check is stricter than TextToInt: blanks around the digits pass, but a sign, a point,
    // trailing letters, empty text or thirteen digits do not.
    EXPECT_TRUE(IsWholeNumber(" 8080 "));
    for (const char* bad : {"", "12a", "-1", "1.0", "1234567890123"}) EXPECT_FALSE(IsWholeNumber(bad)) << bad;
}

TEST(NumberText, SocketIdleMinutes) {
    EXPECT_EQ(IdleMinutesToSeconds("2.5"), 150);
    EXPECT_EQ(IdleMinutesToSeconds("0"), 0);
    EXPECT_EQ(IdleMinutesToSeconds("letters"), 0);
    EXPECT_EQ(IdleMinutesToSeconds("-3"), 0);
    // The product is far beyond an int and has to be limited before the conversion, since
    // converting an out-of-range double to int is undefined.
    EXPECT_EQ(IdleMinutesToSeconds("1e300"), 2147483647);
    // The text keeps one decimal even for whole minutes: 150 / 60 gives "2.5" and 300 / 60 gives
    // "5.0".
    EXPECT_EQ(IdleMinutesText(150), "2.5");
    EXPECT_EQ(IdleMinutesText(300), "5.0");
}

TEST(OptionsValues, AddressesMarksAndLocalIp) {
    Settings s;
    const std::vector<uint32_t> machine{Ip("192.168.1.5"), Ip("10.0.0.7")};
    // The slots after the first are zero, and the extra one leaves a zero after the last address
    // even when the list is full.
    const uint32_t internal[kMaxInternalAddresses + 1] = {Ip("10.0.0.7")};
    s.AutoDetect = 1;
    OptionsValues v = LoadOptions(s, machine, internal);
    ASSERT_EQ(v.addresses.size(), 2u);
    EXPECT_FALSE(v.addresses[0].lan);
    EXPECT_TRUE(v.addresses[1].lan);
    EXPECT_EQ(v.selected, 1);

    // Auto Detect off: every mark cleared, the first item selected, LocalIP empty.
    v.autoDetect = false;
    // The refill reads autoDetect from the values, so the flag has to be changed before this call.
    RefillAddresses(v, internal);
    EXPECT_EQ(v.selected, 0);
    EXPECT_FALSE(v.addresses[1].lan);
    // An old address is put in first, so the empty result shows that storing without marks
    // overwrites the setting instead of leaving it.
    std::strcpy(s.LocalIP, "1.2.3.4;");
    StoreOptions(v, s);
    EXPECT_STREQ(s.LocalIP, "");
    v.addresses[0].lan = v.addresses[1].lan = true;
    StoreOptions(v, s);
    // Marked addresses are written in list order, each followed by a semicolon, the last one
    // included.
    EXPECT_STREQ(s.LocalIP, "192.168.1.5;10.0.0.7;");
}

TEST(OptionsValues, PortsAreWholeNumbers) {
    Settings s;
    // An empty machine list and a null internal list are both accepted here.
    OptionsValues v = LoadOptions(s, {}, nullptr);
    EXPECT_EQ(v.httpPort, "808");
    EXPECT_FALSE(InvalidPortField(v));
    // TextToInt would read this as 10, so the field is checked as a whole number before anything
    // is stored. The result names the field at fault.
    v.socksPort = "10x80";
    EXPECT_EQ(InvalidPortField(v), "SOCKS");
    // All digits, but above 65535, the highest port.
    v.socksPort = "70000";
    EXPECT_EQ(InvalidPortField(v), "SOCKS");
    v.socksPort = "1081";
    v.httpPort = "8090";
    StoreOptions(v, s);
    EXPECT_EQ(s.HttpPort, 8090);
    EXPECT_EQ(s.SocksPort, 1081);
}

TEST(AdvancedValues, RoundTripAndNumberRules) {
    Settings s;
    s.SocketIdleTimeout = 150;
    s.CacheMaxSize = 0;
    AdvancedValues v = LoadAdvanced(s);
    EXPECT_EQ(v.socketIdleMinutes, "2.5");
    EXPECT_EQ(v.cacheMaxSize, 256);  // what the cache applies for a stored 0
    v.cacheMaxSize = 64;
    v.socketIdleMinutes = "0";
    // Number fields follow the leading-digits rule when stored: "12abc" gives 12 and "letters"
    // gives 0. The negative cache timeout is raised to 0.
    v.maxLine = "12abc";
    v.adminPort = "letters";
    v.cacheTimeout = "-5";
    // Index 0 of the sheet's routes is the general route, which the stored arrays do not hold at
    // their own index 0. Sheet route 2 therefore lands at index 1 of Cascading, RouteProxyAddr,
    // RoutePort and RouteProtocol.
    v.routes[2].enabled = true;
    v.routes[2].address = "upstream.lan";
    v.routes[2].port = "1080";
    v.routes[2].protocol = "SOCKS5";
    v.dialServices = {true, false, true, false, false, false, true};
    v.language = "";
    StoreAdvanced(v, s);
    EXPECT_EQ(s.SocketIdleTimeout, 0);
    EXPECT_EQ(s.MaxLine, 12);
    EXPECT_EQ(s.AdminPort, 0);
    EXPECT_EQ(s.CacheTimeout, 0);
    EXPECT_EQ(s.CacheMaxSize, 64);
    EXPECT_EQ(s.Cascading[1], 1);
    EXPECT_STREQ(s.RouteProxyAddr[1], "upstream.lan");
    EXPECT_EQ(s.RoutePort[1], 1080);
    EXPECT_STREQ(s.RouteProtocol[1], "SOCKS5");
    // The sum reaches 3 only if each of the three ticked services was stored as 1.
    EXPECT_EQ(s.DialWeb + s.DialFTP + s.DialOthers, 3);
    EXPECT_EQ(s.DialMail, 0);
    EXPECT_STREQ(s.Language, "English");  // no language chosen keeps the stored one
    // What was stored loads back the same.
    AdvancedValues again = LoadAdvanced(s);
    EXPECT_EQ(again.routes[2].address, "upstream.lan");
    // The reload shows the stored number, so the letters typed after 12 are gone.
    EXPECT_EQ(again.maxLine, "12");
}

TEST(AdvancedValues, CascadingRouteRules) {
    AdvancedValues v;
    EXPECT_EQ(InitialRoute(v), 0);
    v.routes[3].enabled = true;
    v.routes[5].enabled = true;
    // The lowest enabled route is chosen, 3 before 5; with none enabled the choice is 0.
    EXPECT_EQ(InitialRoute(v), 3);
    v.routes[0].enabled = true;
    EXPECT_EQ(InitialRoute(v), 0);
    RouteEnables all = EnablesFor(v, 0);
    EXPECT_TRUE(all.fields);
    EXPECT_FALSE(all.protocolList);  // the general route serves every protocol
    EXPECT_FALSE(all.login);
    v.routes[3].needAuth = true;
    RouteEnables smtp = EnablesFor(v, 3);
    EXPECT_TRUE(smtp.login);
    EXPECT_TRUE(smtp.protocolList);
    CancelAllRoutes(v);
    for (const RouteValues& r : v.routes) EXPECT_FALSE(r.enabled);
    // Login is off after the cancel, although route 3 was given needAuth above.
    EXPECT_FALSE(EnablesFor(v, 3).login);
}

TEST(PortMapValues, RowsChecksAndTheFiftyEntryLimit) {
    EXPECT_TRUE(PortMapRowAcceptable(0, "80", "8080"));
    EXPECT_FALSE(PortMapRowAcceptable(1, "80", "abc"));
    // A protocol index of -1 means no choice and fails the row even with good ports.
    EXPECT_FALSE(PortMapRowAcceptable(-1, "80", "8080"));
    EXPECT_FALSE(PortMapRowAcceptable(0, "0", "8080"));
    std::vector<PortMapRow> rows;
    // Sixty rows with 300-character hosts exceed both limits at once. Even rows are TCP and odd
    // rows UDP, and the inner port can be told from the row: 2000 + i.
    for (int i = 0; i < 60; ++i)
        rows.push_back(MakePortMapRow(i % 2, std::string(300, 'h'), std::to_string(1000 + i), std::to_string(2000 + i)));
    // An unknown protocol name is stored as -1. That is why the reload below looks at rows 2 and 3
    // instead of row 1.
    rows[1][0] = "SCTP";
    Settings s;
    StorePortMap(rows, s);
    EXPECT_EQ(s.MapCount, 50);
    EXPECT_EQ(s.mapEntries[0].PortType, 0);
    EXPECT_EQ(s.mapEntries[1].PortType, -1);
    EXPECT_EQ(std::strlen(s.mapEntries[0].Host), 259u);
    // 2000 + 49, so the first fifty rows are the ones kept.
    EXPECT_EQ(s.mapEntries[49].PortIn, 2049);
    std::vector<PortMapRow> loaded = LoadPortMap(s);
    ASSERT_EQ(loaded.size(), 50u);
    EXPECT_EQ(loaded[2][0], "TCP");
    EXPECT_EQ(loaded[3][0], "UDP");
}

TEST(LogActions, PathsCsvAndClearing) {
    // The flag chooses between the dated name and plain log.txt, and a slash is added only when
    // the folder lacks one.
    EXPECT_EQ(TodayLogPath("/x/Log", true, "20261221"), "/x/Log/log20261221.txt");
    EXPECT_EQ(TodayLogPath("/x/Log/", false, "20261221"), "/x/Log/log.txt");
    EXPECT_EQ(TrafficFilePath("/x/Log", "20261221"), "/x/Log/data20261221.txt");
    EXPECT_EQ(CsvLine("[12:00] 10.0.0.1 GET\r\n"), "\"12:00\",\"10.0.0.1\",\"GET\"\r\n");
    // Each blank starts a new quoted cell of three characters, so 5000 blanks would grow to about
    // 15000 bytes without the limit.
    EXPECT_LE(CsvLine(std::string(5000, ' ')).size(), 8192u);

    // The process id keeps test runs at the same time out of each other's folder.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qorvane-log-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (const char* name : {"log.txt", "log20261221.txt", "data20261221.txt", "logbook.csv"})
        std::ofstream(dir / name) << "[a] b c\r\n";
    std::string csv;
    ASSERT_TRUE(ExportCsv((dir / "log20261221.txt").string(), &csv));
    std::ifstream in(csv, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "\"a\",\"b\",\"c\"\r\n");
    // A missing source is reported by the return value, and the path output may be null.
    EXPECT_FALSE(ExportCsv((dir / "missing.txt").string(), nullptr));
    // The count matches the two log texts; logbook.csv has another ending, and the traffic file
    // must survive.
    EXPECT_EQ(ClearLogs(dir.string()), 2);
    EXPECT_TRUE(std::filesystem::exists(dir / "data20261221.txt"));
    std::filesystem::remove_all(dir);
}

TEST(ChartSeries, ValuesAreLimitedAndRowsSpanTheHeight) {
    ChartSeriesList list;
    int s = list.AddSeries(0x00ff00, 100, 0);
    list.SetValue(s, 250);
    EXPECT_EQ(list.Series()[0].current, 100u);
    list.SetValue(s, 0);
    // Each new value moves the current one to previous, so this is the limited 100 and not the 250
    // passed in.
    EXPECT_EQ(list.Series()[0].previous, 100u);
    list.SetValue(7, 5);  // unknown series: ignored
    // Rows count down from the top: the maximum is at row 0, zero at the full height of 80, and 50
    // of 100 halfway at 40.
    EXPECT_EQ(ChartRow(list.Series()[0], 100, 80), 0);
    EXPECT_EQ(ChartRow(list.Series()[0], 0, 80), 80);
    EXPECT_EQ(ChartRow(list.Series()[0], 50, 80), 40);
}
