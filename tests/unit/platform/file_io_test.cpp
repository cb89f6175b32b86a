/*
 * Checks reading with a size limit and the atomic replacement of files, using real files in a
 * temporary directory.
 */
#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"

using testing_support::TempDir;

namespace {

TEST(FileIoTest, ReadsRegularFilesUpToTheLimitOnly) {
    TempDir dir;
    dir.Write("a.txt", "0123456789");
    std::string content;
    // A file longer than the limit is cut, not refused: 4 of its 10 bytes arrive and the call
    // succeeds.
    EXPECT_TRUE(ReadRegularFile(dir.File("a.txt"), 4, content));
    EXPECT_EQ(content, "0123");
    EXPECT_TRUE(ReadRegularFile(dir.File("a.txt"), 100, content));
    EXPECT_EQ(content, "0123456789");
    EXPECT_FALSE(ReadRegularFile(dir.File("missing"), 100, content));
    // A failed read empties content, so text from the earlier read does not linger.
    EXPECT_EQ(content, "");
    EXPECT_FALSE(ReadRegularFile(dir.Path(), 100, content));  // a directory
    // Opening a FIFO for reading normally blocks until a writer appears; there is none here, so a
    // blocking open would hang the test.
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ReadRegularFile(dir.File("fifo"), 100, content));  // returns at once
    EXPECT_FALSE(IsRegularFile(dir.File("fifo")));
    EXPECT_TRUE(IsRegularFile(dir.File("a.txt")));
}

TEST(FileIoTest, ReplaceKeepsTheModeOfAnExistingFile) {
    TempDir dir;
    std::string path = dir.File("f");
    ASSERT_TRUE(ReplaceFileAtomically(path, "one", 0600));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode holds besides the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    chmod(path.c_str(), 0644);
    // The mode argument applies to new files; the 0644 set in between outlives the 0600 passed
    // here.
    ASSERT_TRUE(ReplaceFileAtomically(path, "two", 0600));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(dir.Read("f"), "two");
    EXPECT_FALSE(ReplaceFileAtomically(dir.File("no/such/dir/f"), "x", 0600));
}

}  // namespace
