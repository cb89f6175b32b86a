#include "config/password_scramble.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(PasswordScrambleTest, ThreeDigitsPerByteAndBack) {
    std::string every;
    for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
    std::string stored = ScramblePassword(every);
    ASSERT_EQ(stored.size(), every.size() * 3);
    EXPECT_EQ(stored.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(UnscramblePassword(stored), every);
    // One constant for every byte: the groups of two bytes differ by their codes' difference.
    std::string ab = ScramblePassword("AB");
    EXPECT_EQ(std::stoi(ab.substr(0, 3)) - std::stoi(ab.substr(3, 3)), 1);
    EXPECT_EQ(ScramblePassword(""), "");
    EXPECT_EQ(UnscramblePassword(""), "");
}

TEST(PasswordScrambleTest, PartialAndDamagedGroupsAreIgnored) {
    std::string abc = ScramblePassword("abc");
    EXPECT_EQ(UnscramblePassword(abc + "1"), "abc");
    EXPECT_EQ(UnscramblePassword(abc + "12"), "abc");  // eleven digits give three characters
    EXPECT_EQ(UnscramblePassword("xyz" + abc), "abc");
    EXPECT_EQ(UnscramblePassword("999" + abc), "abc");  // no byte scrambles to it
}

TEST(PasswordScrambleTest, BufferFormsWorkInPlaceAndCutToWholeGroups) {
    char buffer[10] = "abcd";
    ScramblePassword(buffer, sizeof buffer);
    EXPECT_EQ(std::strlen(buffer), 9u);  // 12 digits do not fit: three whole groups
    UnscramblePassword(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "abc");

    char full[64] = "secret";
    ScramblePassword(full, sizeof full);
    EXPECT_EQ(std::string(full), ScramblePassword(std::string("secret")));
    UnscramblePassword(full, sizeof full);
    EXPECT_STREQ(full, "secret");
}

}  // namespace
