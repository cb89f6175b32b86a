// Dial-up operations over the commands of the [Dial] section, driven by small scripts.
#include "host/dialup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/program_dir.h"
#include "support/test_support.h"

namespace {

// The operations read their commands from the Qorvane.ini in the program directory, so pointing
// that directory at a temporary one gives a test full control over what gets run. Small shell
// scripts take the place of real dial-up tools.
class DialupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The program directory is shared by the whole process, so the old value is kept for
        // TearDown to put back.
        previous_ = ProgramDirectory();
        SetProgramDirectory(dir_.Path());
    }
    void TearDown() override { SetProgramDirectory(previous_); }

    // A script that prints output and exits with status; its path.
    std::string Script(const std::string& name, const std::string& output, int status) {
        // Quoting END keeps the shell from expanding $ or backslashes in output. The newline
        // before END means that an empty output still prints one blank line.
        dir_.Write(name,
                   "#!/bin/sh\ncat <<'END'\n" + output + "\nEND\nexit " + std::to_string(status) + "\n");
        ::chmod(dir_.File(name).c_str(), 0755);
        return dir_.File(name);
    }
    // The file is replaced as a whole, so keys from an earlier call in the same test are gone.
    void Commands(const std::string& keys) { dir_.Write("Qorvane.ini", "[Dial]\r\n" + keys); }

    testing_support::TempDir dir_;
    std::string previous_;
};

TEST_F(DialupTest, EntriesAreUnescapedCutAndAtMostTwenty) {
    // A backslash before a colon makes it part of the name, while a bare colon ends the name:
    // "Other\:one:extra" gives "Other:one".
    std::string lines = "My ISP\nOther\\:one:extra\n" + std::string(300, 'x') + "\n";
    for (int i = 0; i < 30; ++i) lines += "entry" + std::to_string(i) + "\n";
    Commands("ListCommand=" + Script("list.sh", lines, 0) + "\r\n");
    std::vector<std::string> names;
    ASSERT_EQ(ListDialEntries(names), kMaxDialEntries);
    EXPECT_EQ(names[0], "My ISP");
    EXPECT_EQ(names[1], "Other:one");
    EXPECT_EQ(names[2].size(), kMaxEntryName);
    // Three names precede the numbered ones, so index 19 holds entry 19 - 3 = 16, the last one
    // kept.
    EXPECT_EQ(names[19], "entry16");
}

TEST_F(DialupTest, OnlyDialUpKindsCountAsConnected) {
    Commands("StatusCommand=" + Script("wired.sh", "Wired connection 1:802-3-ethernet\nlo:loopback\n", 0) +
             "\r\n");
    EXPECT_FALSE(IsDialConnected());
    Commands("StatusCommand=" + Script("ppp.sh", "Wired:802-3-ethernet\nMobile:gsm\n", 0) + "\r\n");
    EXPECT_TRUE(IsDialConnected());
}

TEST_F(DialupTest, HangUpAllWithNothingUpSucceedsAndFailuresAreTold) {
    Commands("StatusCommand=" + Script("none.sh", "", 0) + "\r\n");
    std::string status;
    EXPECT_TRUE(HangUpAll(&status));
    Commands("StatusCommand=" + Script("broken.sh", "", 4) + "\r\n");
    // A status command that fails is an error, unlike one that runs and lists nothing; its exit
    // status 4 goes into the message.
    EXPECT_FALSE(HangUpAll(&status));
    EXPECT_EQ(status, "Undefined RAS Enum Connections error (4).");
    Commands("StatusCommand=" + Script("up.sh", "Mobile:gsm\n", 0) +
             "\r\nDisconnectCommand=" + Script("down.sh", "", 9) + " {entry}\r\n");
    EXPECT_FALSE(HangUpAll(&status));
    EXPECT_EQ(status, "Undefined RAS HangUp Error (9).");
}

TEST_F(DialupTest, FailedDialTellsTheCommandsWordsOrTheCode) {
    // The first output line becomes the status. The second line and the exit status 10 are left
    // out of it.
    Commands("ConnectCommand=" + Script("says.sh", "Error: unknown connection 'x'.\nmore\n", 10) +
             "\r\nDisconnectCommand=\r\n");
    std::string status;
    EXPECT_FALSE(Dial("x", "", "u", "p", &status));
    EXPECT_EQ(status, "Error: unknown connection 'x'.");
    // The script prints just a blank line here, which counts as no words, so the exit status is
    // reported instead.
    Commands("ConnectCommand=" + Script("quiet.sh", "", 3) + "\r\n");
    EXPECT_FALSE(Dial("x", "", "u", "p", &status));
    EXPECT_EQ(status, "Undefined RAS Dial Error (3).");
}

TEST_F(DialupTest, EmptyOrMissingCommandsMakeEveryOperationANoOp) {
    Commands("StatusCommand=\r\nListCommand=\r\nConnectCommand=/nonexistent/dial\r\n");
    std::vector<std::string> names;
    std::string status = "unchanged";
    EXPECT_FALSE(IsDialConnected());
    EXPECT_EQ(ListDialEntries(names), 0);
    EXPECT_FALSE(Dial("x", "", "u", "p", &status));
    EXPECT_EQ(status, "unchanged");
    // With no status command the result is false, whereas a command that lists no connections
    // gives true. A null status pointer is accepted.
    EXPECT_FALSE(HangUpAll(nullptr));
}

}  // namespace
