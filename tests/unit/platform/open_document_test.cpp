/*
 * Runs OpenDocument against a fake xdg-open script in a temporary directory and checks that the
 * path arrives as one argument no shell has interpreted, and that a PATH without the program
 * yields false.
 */
#include "platform/open_document.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"

using testing_support::TempDir;

namespace {

// A stand-in xdg-open on PATH records what it was asked to open.
class OpenDocumentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = getenv("PATH");
        savedPath_ = path ? path : "";
        // The script writes opened.tmp and then renames it, so a test that sees opened finds the
        // whole text in it.
        dir.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + dir.File("opened.tmp") +
                                      "\"\nmv \"" + dir.File("opened.tmp") + "\" \"" + dir.File("opened") +
                                      "\"\n");
        chmod(dir.File("bin/xdg-open").c_str(), 0755);
    }
    void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }
    TempDir dir;

  private:
    std::string savedPath_;
};

TEST_F(OpenDocumentTest, StartsXdgOpenWithThePathAsOneArgument) {
    setenv("PATH", (dir.File("bin") + ":/usr/bin:/bin").c_str(), 1);
    // The spaces, the semicolon and $() would split the path or create pwned if a shell parsed it.
    const std::string target = "/doc/help page; $(touch " + dir.File("pwned") + ").html";
    ASSERT_TRUE(OpenDocument(target));
    // The script runs on its own time, so this polls for up to 500 * 10 ms, 5 seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir.File("opened")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(dir.Read("opened"), target);
    EXPECT_FALSE(std::filesystem::exists(dir.File("pwned")));
}

TEST_F(OpenDocumentTest, MissingProgramIsReported) {
    setenv("PATH", dir.File("nothing-here").c_str(), 1);
    EXPECT_FALSE(OpenDocument("/tmp/x.html"));
    EXPECT_FALSE(OpenDocument(""));
}

}  // namespace
