// Command-line roles and the unit file the service installation writes.
#include "host/command_line.h"

#include <gtest/gtest.h>

#include "host/ctl_commands.h"
#include "host/service_host.h"

namespace {

// The whole tail has to equal one option. Extra words, a missing dash or a blank on either side
// fall back to the console role, and only letter case is ignored.
TEST(CommandLine, OnlyAnExactOptionInAnyCaseSelectsARole) {
    const std::pair<const char*, Role> cases[] = {
        {"-service", Role::kService},          {"-SERVICE", Role::kService},
        {"-Service extra", Role::kConsole},    {"-installsvr", Role::kInstallService},
        {"-uninstsvr", Role::kUninstallService}, {"-UnInstall", Role::kUninstall},
        {"-update", Role::kUpdate},            {"-reset", Role::kReset},
        {"", Role::kConsole},                  {"service", Role::kConsole},
        {" -service", Role::kConsole},         {"-service ", Role::kConsole},
    };
    for (const auto& [tail, role] : cases) EXPECT_EQ(ParseRole(tail), role) << "'" << tail << "'";
}

TEST(CommandLine, TailJoinsTheArgumentsWithOneBlank) {
    // Writable arrays are used because argv holds char pointers that are not const. The program
    // name is left out of the tail.
    char program[] = "qorvane", a[] = "-service", b[] = "extra";
    char* argv[] = {program, a, b};
    EXPECT_EQ(CommandTail(3, argv), "-service extra");
    EXPECT_EQ(CommandTail(1, argv), "");
}

TEST(ServiceUnit, PathsAreQuotedAndSpecifiersEscaped) {
    // The path holds a blank, quotes and a percent sign. systemd splits unquoted words and expands
    // percent specifiers, so the quotes get a backslash and the percent is doubled.
    std::string unit = ServiceUnitText("/opt/my \"q\" 100%/qorvane", "/opt/my \"q\" 100%", false);
    EXPECT_NE(unit.find("ExecStart=\"/opt/my \\\"q\\\" 100%%/qorvane\" -service\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Environment=\"QORVANE_HOME=/opt/my \\\"q\\\" 100%%\"\n"), std::string::npos);
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
    EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos);
    EXPECT_NE(ServiceUnitText("/q", "/h", true).find("WantedBy=default.target\n"), std::string::npos);
    // The empty result is the refusal: a raw line break would end the directive early and turn the
    // rest of the path into a line of its own.
    EXPECT_EQ(ServiceUnitText("/bad\npath/qorvane", "/h", false), "") << "a line break cannot be written";
}

TEST(Ctl, JsonStringsEscapeQuotesBackslashesAndControls) {
    // Control characters take the four-digit form, even the newline, which JSON could also write
    // in its short form.
    EXPECT_EQ(JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\u000a\\u0001\"");
}

}  // namespace
