/*
 * Checks the desktop entry that starts the program at login: where it lies, how it is written,
 * refreshed and removed, and how the program path is quoted in its Exec line. The fixture directs
 * the configuration directory to a temporary one, so the user's own entry stays untouched.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/test_support.h"

using testing_support::TempDir;

namespace {

class AutostartTest : public ::testing::Test {
  protected:
    // Set anew before each test, so the changes that the last test makes to the variable do not
    // carry over to another test of this fixture.
    void SetUp() override { setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1); }
    TempDir dir;
};

TEST_F(AutostartTest, WriteRefreshAndRemove) {
    EXPECT_EQ(AutostartEntryPath(), dir.File("autostart/qorvane.desktop"));
    EXPECT_FALSE(AutostartEntryPresent());
    EXPECT_FALSE(RefreshAutostartEntry("/opt/q/qorvane"));
    EXPECT_FALSE(AutostartEntryPresent());  // refreshing never creates the entry

    ASSERT_TRUE(WriteAutostartEntry("/opt/q/qorvane"));
    EXPECT_TRUE(AutostartEntryPresent());
    std::string entry = dir.Read("autostart/qorvane.desktop");
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=\"/opt/q/qorvane\"\n"), std::string::npos) << entry;

    // Refreshing replaces the whole Exec value, including the old "-x" argument, and leaves the
    // other lines as they were.
    dir.Write("autostart/qorvane.desktop", "[Desktop Entry]\nExec=/old/qorvane -x\nHidden=false\n");
    EXPECT_TRUE(RefreshAutostartEntry("/new/qorvane"));
    EXPECT_EQ(dir.Read("autostart/qorvane.desktop"),
              "[Desktop Entry]\nExec=\"/new/qorvane\"\nHidden=false\n");

    dir.Write("autostart/qorvane.desktop", "");
    EXPECT_FALSE(AutostartEntryPresent());  // an empty entry counts as none
    EXPECT_TRUE(RemoveAutostartEntry());
    // Removing an entry that is already gone counts as success.
    EXPECT_TRUE(RemoveAutostartEntry());
    EXPECT_FALSE(AutostartEntryPresent());
}

TEST_F(AutostartTest, ExecValueQuotesTheProgramPath) {
    EXPECT_EQ(AutostartExecValue("/a b/q"), "\"/a b/q\"");
    // A percent sign introduces a field code in an Exec value, so a literal one is doubled.
    EXPECT_EQ(AutostartExecValue("/100%/q"), "\"/100%%/q\"");
    // Inside the quotes " and $ take a backslash, which the key-file layer doubles again.
    EXPECT_EQ(AutostartExecValue("/x\"$y/q"), "\"/x\\\\\"\\\\$y/q\"");
}

TEST_F(AutostartTest, WithoutConfigHomeTheHomeDirectoryIsUsed) {
    unsetenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    // The expected path is built from the real HOME, so without one there is nothing to compare.
    if (!home || !*home) GTEST_SKIP() << "no HOME";
    EXPECT_EQ(AutostartEntryPath(), std::string(home) + "/.config/autostart/qorvane.desktop");
    setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
    EXPECT_EQ(AutostartEntryPath(), std::string(home) + "/.config/autostart/qorvane.desktop");
}

}  // namespace
