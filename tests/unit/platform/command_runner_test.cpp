// Running a program without a shell: words, standard input, time limit.
#include "platform/command_runner.h"

#include <gtest/gtest.h>

namespace {

// The template is split before the value is put in, so blanks and semicolons in the entry name
// cannot create further words. The double blank after "nmcli" yields no empty word, which leaves
// five.
TEST(CommandRunner, PlaceholdersBecomeOneWordEach) {
    auto words = CommandWords("nmcli  connection up id {entry}", {{"{entry}", "My ISP; rm -rf /"}});
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(words[4], "My ISP; rm -rf /");
}

TEST(CommandRunner, InputArrivesOnStandardInputAndOutputIsCollected) {
    CommandResult r = RunCommand({"sh", "-c", "read x; echo \"got $x\"; exit 7"}, "secret\n", 5000);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 7);
    EXPECT_EQ(r.output, "got secret\n");
}

TEST(CommandRunner, MissingProgramAndTimeLimit) {
    EXPECT_FALSE(RunCommand({"/nonexistent/program"}, "", 1000).started);
    // Running out of time differs from not starting: started stays true and the exit status is -1.
    CommandResult slow = RunCommand({"sleep", "30"}, "", 200);
    EXPECT_TRUE(slow.started);
    EXPECT_EQ(slow.exitStatus, -1);
}

}  // namespace
