/*
 * Pins down the INI-style profile reader and writer. Most tests parse a text in memory, query or
 * edit it, and compare the whole result through Serialize. The tests with a TempDir go through
 * Load, Save and the one-call read and write helpers instead, and look at file mode, inode and
 * leftovers on disk. Each test builds its own profile, so they share no state and need no order.
 */
#include "config/profile_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/test_support.h"

using testing_support::TempDir;
using namespace std::string_literals;

namespace {

ProfileFile Parsed(std::string_view text) {
    ProfileFile file;
    file.Parse(text);
    return file;
}

TEST(ProfileFileTest, SectionsAndKeysIgnoreCaseAndFirstOccurrenceWins) {
    ProfileFile f = Parsed(
        "[System]\r\nStartHttp=0\r\nLanguage = ChineseGB \r\nstarthttp=1\r\n"
        "[system]\r\nExtra=x\r\n");
    // The default 7 differs from both stored values, so 0 can only come from the first StartHttp
    // line: 1 would mean that the last one wins, 7 that the key was not found.
    EXPECT_EQ(f.GetInt("SYSTEM", "starthttp", 7), 0);
    EXPECT_EQ(f.GetString("system", "LANGUAGE", ""), "ChineseGB");
    // A second spelling of a section is the same section: its keys are not reached.
    EXPECT_EQ(f.GetString("System", "Extra", "none"), "none");
}

TEST(ProfileFileTest, DefaultsForMissingSectionKeyAndFile) {
    TempDir dir;
    ProfileFile missing(dir.File("nothing.ini"));
    // A failed Load leaves an object that can still be asked and then answers with the caller's
    // defaults.
    EXPECT_FALSE(missing.Load());
    EXPECT_EQ(missing.GetString("A", "b", "def"), "def");
    EXPECT_EQ(missing.GetInt("A", "b", 42), 42);
    ProfileFile f = Parsed("[A]\nb=1\n");
    EXPECT_EQ(f.GetString("B", "b", "d"), "d");
    EXPECT_EQ(f.GetString("A", "c", "d"), "d");
    EXPECT_EQ(ReadProfileInt(dir.File("nothing.ini"), "A", "b", -3), -3);
}

TEST(ProfileFileTest, ValuesAreTrimmedUnquotedAndCutToCapacity) {
    // Blanks outside the quotes go first, then one matching pair of quotes. The value of c has no
    // closing quote, so its opening one stays as part of the text.
    ProfileFile f = Parsed("[S]\na=  \"quoted text\"  \nb='x'\nc=\"open\nd=\t\n");
    EXPECT_EQ(f.GetString("S", "a", ""), "quoted text");
    EXPECT_EQ(f.GetString("S", "b", ""), "x");
    EXPECT_EQ(f.GetString("S", "c", ""), "\"open");
    EXPECT_EQ(f.GetString("S", "d", "def"), "");  // present but empty is not missing
    // The capacity counts a terminating zero, as for a C buffer: 6 leaves five characters and 1
    // leaves none. A default is cut by the same rule, so "long default" at 5 gives "long".
    EXPECT_EQ(f.GetString("S", "a", "", 6), "quote");
    EXPECT_EQ(f.GetString("S", "a", "", 1), "");
    EXPECT_EQ(f.GetString("S", "missing", "long default", 5), "long");
}

TEST(ProfileFileTest, NumbersTakeSignAndLeadingDigits) {
    // Reading stops at the first character that is no digit, so "2.5" gives 2 and the blank in "-
    // 3" gives 0. Numbers beyond the int range stop at its limits; the lower one is written as a
    // subtraction because 2147483648 does not fit an int literal.
    struct Case {
        const char* value;
        int expected;
    } cases[] = {{"15", 15},
                 {"-1", -1},
                 {"+7", 7},
                 {"12abc", 12},
                 {"abc", 0},
                 {"", 0},
                 {"2.5", 2},
                 {"- 3", 0},
                 {"99999999999", 2147483647},
                 {"-99999999999", -2147483647 - 1}};
    for (const Case& c : cases) {
        ProfileFile f = Parsed(std::string("[S]\nk=") + c.value + "\n");
        // The key is present in each case, so text without a number must give 0 and not the
        // default 5, which no case expects.
        EXPECT_EQ(f.GetInt("S", "k", 5), c.expected) << "value '" << c.value << "'";
    }
}

TEST(ProfileFileTest, WritesReplaceInPlaceAppendToSectionAndAddSectionsAtEnd) {
    ProfileFile f = Parsed(
        "; head comment\n"
        "[One]\n"
        "a=1\n"
        "; about b\n"
        "B = 2\n"
        "\n"
        "[Two]\n"
        "c=3\n");
    f.SetString("one", "b", "20");   // in place, the file's spelling of the key kept
    f.SetString("One", "new", "n");  // after the section's last key, before the blank line
    f.SetString("Three", "d", "4");  // new section at the end
    f.SetInt("Two", "c", -5);
    // Comparing the whole text also shows that comments, the blank line and the order survive. A
    // rewritten line loses the blanks around its equals sign: "B = 2" becomes "B=20".
    EXPECT_EQ(f.Serialize(),
              "; head comment\n"
              "[One]\n"
              "a=1\n"
              "; about b\n"
              "B=20\n"
              "new=n\n"
              "\n"
              "[Two]\n"
              "c=-5\n"
              "[Three]\n"
              "d=4\n");
}

TEST(ProfileFileTest, LineBreaksInWrittenTextsCannotForgeLines) {
    ProfileFile f;
    // The value ends at its first line break, so only "value" is stored.
    f.SetString("S", "k", "value\r\n[Evil]\nx=1");
    // Section and key are cut too, the key already at its equals sign: "S\n[Other]" becomes S and
    // "k2=z\nq" becomes k2, which puts the second key into the same section.
    f.SetString("S\n[Other]", "k2=z\nq", "v");
    EXPECT_EQ(f.Serialize(), "[S]\r\nk=value\r\nk2=v\r\n");
    EXPECT_FALSE(f.HasSection("Evil"));
}

// A byte-order mark is not part of the first section's name, and a rewrite keeps the file's
// mark and line ends (new files get "\r\n").
TEST(ProfileFileTest, ByteOrderMarkAndLineEndsSurviveARewrite) {
    struct Case {
        const char* name;
        std::string before, after;
        std::size_t sections;  // as read, before the write
    };
    const std::string bom = "\xEF\xBB\xBF";
    // The lower-case [system] case shows that the write finds the existing section and inserts
    // before [B]. A file holding just the mark has no line end to copy, so it gets CRLF like a new
    // one.
    const Case cases[] = {
        {"new file", "", "[System]\r\nk=v\r\n", 0},
        {"CRLF", "[System]\r\na=1\r\n", "[System]\r\na=1\r\nk=v\r\n", 1},
        {"LF", "[System]\na=1\n", "[System]\na=1\nk=v\n", 1},
        {"mark and CRLF", bom + "[System]\r\na=1\r\n", bom + "[System]\r\na=1\r\nk=v\r\n", 1},
        {"mark and LF", bom + "[system]\na=1\n[B]\nb=2\n", bom + "[system]\na=1\nk=v\n[B]\nb=2\n", 2},
        {"mark only", bom, bom + "[System]\r\nk=v\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileFile f = Parsed(c.before);
        EXPECT_EQ(f.SectionNames().size(), c.sections);
        // A mark left stuck to the first section's name would make this lookup miss and return 0.
        EXPECT_EQ(f.GetInt("System", "a", 0), c.sections > 0 ? 1 : 0);
        f.SetString("System", "k", "v");
        EXPECT_EQ(f.Serialize(), c.after);
    }
}

TEST(ProfileFileTest, DeleteKeyAndSection) {
    ProfileFile f = Parsed("[A]\nx=1\ny=2\n[B]\nz=3\n[b]\nw=4\n");
    f.DeleteKey("a", "X");
    // Both [B] and the later [b] must go. Reads reach the first section of a name, so removing
    // that one alone would bring w=4 into view.
    f.DeleteSection("B");
    EXPECT_EQ(f.Serialize(), "[A]\ny=2\n");
    EXPECT_EQ(f.KeyNames("A"), std::vector<std::string>{"y"});
}

TEST(ProfileFileTest, DamagedTruncatedAndBinaryContentNeverBreaksReading) {
    // The s suffix keeps the embedded zeros; a plain literal would end at the first one when
    // turned into a string.
    std::string junk = "[Sys\0tem\n=novalue\n[A]\nk\0ey=v\xff\xfe\nno equals sign\n[B\nlong="s;
    junk += std::string(100000, 'x');
    junk += "\n\r\r\n[]\nq=1\n[A]x=2\nend=trunc";
    ProfileFile f;
    f.Parse(std::string_view(junk.data(), junk.size()));
    EXPECT_EQ(f.GetString("A", "end", "", 4096), "");  // end= belongs to the second [A], unreachable
    // "[B" opens section B even without its closing bracket, and the 100000 characters are cut to
    // 4096 less the terminator.
    EXPECT_EQ(f.GetString("B", "long", "", 4096).size(), 4095u);
    EXPECT_EQ(f.GetString("", "q", ""), "1");
    EXPECT_EQ(f.GetString("A", "k", "d"), "d");  // the key is "k\0ey"
    // Writing back and reading again gives the same profile.
    ProfileFile again = Parsed(f.Serialize());
    EXPECT_EQ(again.Serialize(), f.Serialize());
}

TEST(ProfileFileTest, SaveIsAtomicCreatesMode0600AndKeepsAnExistingMode) {
    TempDir dir;
    std::string path = dir.File("x.ini");
    ASSERT_TRUE(WriteProfileString(path, "S", "k", "v"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The old file still exists while its replacement is written, so the two cannot share an inode
    // number and a changed number proves a replacement.
    ino_t firstInode = st.st_ino;

    // A mode other than the 0600 of new files is needed here, or a kept mode could not be told
    // from a freshly created one.
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(WriteProfileString(path, "S", "k2", "v2"));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(st.st_ino, firstInode);  // replaced by rename, never rewritten in place
    EXPECT_EQ(dir.Read("x.ini"), "[S]\r\nk=v\r\nk2=v2\r\n");
    EXPECT_EQ(ReadProfileString(path, "s", "K2", ""), "v2");
    // No temporary file is left behind.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST(ProfileFileTest, SaveToAnUnwritablePlaceFailsAndKeepsNothing) {
    ProfileFile f("/nonexistent-dir/x.ini");
    f.SetString("S", "k", "v");
    EXPECT_FALSE(f.Save());
}

// Each call loads the file, changes one key and writes everything back. Unless that is one step
// for the path, two threads start from the same content and the later write drops the other's key.
// Four threads with 25 distinct keys each must leave 100.
TEST(ProfileFileTest, ConcurrentOneCallWritesLoseNoKey) {
    TempDir dir;
    std::string path = dir.File("c.ini");
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                WriteProfileString(path, "S", "k" + std::to_string(t) + "_" + std::to_string(i), "1");
        });
    for (auto& w : writers) w.join();
    ProfileFile f(path);
    ASSERT_TRUE(f.Load());
    EXPECT_EQ(f.KeyNames("S").size(), 100u);
}

TEST(ProfileFileTest, AFifoIsNotOpenedAsAProfile) {
    TempDir dir;
    std::string path = dir.File("fifo.ini");
    // Opening a FIFO for reading normally waits for a writer, and none comes here.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(ReadProfileString(path, "S", "k", "def"), "def");  // returns at once, no hang
}

}  // namespace
