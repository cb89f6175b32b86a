// The Send Message dialog's limits: characters as the user counts them, bytes as the channel
// carries them.
#include "console/send_message_text.h"

#include <gtest/gtest.h>

TEST(SendMessageText, CutToThreeHundredCharacters) {
    EXPECT_EQ(CutMessage(QString(350, 'a')).size(), 300);
    EXPECT_EQ(CutMessage(QString(300, 'a')).size(), 300);
    EXPECT_EQ(CutMessage("short"), QString("short"));
    // A character outside the basic plane is two UTF-16 units and one character: never split.
    QString faces;
    for (int i = 0; i < 301; ++i) faces += QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString cut = CutMessage(faces);
    EXPECT_EQ(cut.size(), 600);
    EXPECT_FALSE(cut.back().isHighSurrogate());
}

TEST(SendMessageText, FieldsNeverEndInsideACharacter) {
    EXPECT_EQ(FitField("abc", 4), "abc");
    EXPECT_EQ(FitField("abcd", 4), "abc");
    // Three bytes each: a 1025-byte field holds 341 of them and not a part of the 342nd.
    QString chinese;
    for (int i = 0; i < 400; ++i) chinese += QString::fromUtf8("\xE4\xBD\xA0");
    const std::string fitted = FitField(chinese, 1025);
    EXPECT_EQ(fitted.size(), 341u * 3);
    EXPECT_EQ(FitField(QString::fromUtf8("a\xE4\xBD\xA0"), 3), "a");
}
