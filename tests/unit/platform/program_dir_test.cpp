/*
 * Checks that QORVANE_HOME decides the program directory, that the executable's own directory is
 * the fallback, and that trailing slashes are dropped from either way of setting it.
 */
#include "platform/program_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

TEST(ProgramDirTest, HomeVariableElseTheExecutablesDirectory) {
    std::string exe = ExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.substr(exe.rfind('/') + 1), "unit_platform");

    const char* saved = getenv("QORVANE_HOME");
    // Copied, because the setenv below may invalidate the pointer getenv returned.
    std::string previous = saved ? saved : "";
    setenv("QORVANE_HOME", "/srv/qorvane//", 1);
    EXPECT_EQ(FindProgramDirectory(), "/srv/qorvane");
    // An empty value counts as unset.
    setenv("QORVANE_HOME", "", 1);
    EXPECT_EQ(FindProgramDirectory(), exe.substr(0, exe.rfind('/')));
    if (saved)
        setenv("QORVANE_HOME", previous.c_str(), 1);
    else
        unsetenv("QORVANE_HOME");
}

TEST(ProgramDirTest, SetProgramDirectoryDropsTrailingSlashes) {
    std::string previous = ProgramDirectory();
    SetProgramDirectory("/tmp/x/");
    EXPECT_EQ(ProgramDirectory(), "/tmp/x");
    // Put back for the other tests in this process.
    SetProgramDirectory(previous);
}

}  // namespace
