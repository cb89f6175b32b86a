// The form decoder of the web administration: escapes, references and field look-up.
#include "web/form_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DecodeCase {
    const char* name;
    std::string in;
    std::string out;
};

class FormDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(FormDecodeTest, Decodes) {
    std::string text = GetParam().in;
    FormDecode(text);
    EXPECT_EQ(text, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormDecodeTest,
    ::testing::Values(
        DecodeCase{"SpaceAndComma", "a%20b%2Cc", "a b,c"},
        DecodeCase{"UpperAndLowerHex", "%4a%4B", "JK"},
        DecodeCase{"PlusIsASpace", "John+Smith", "John Smith"},
        DecodeCase{"EscapedPlusStaysPlus", "a%2Bb", "a+b"},
        DecodeCase{"Utf8Bytes", "%E4%B8%AD", "\xE4\xB8\xAD"},
        DecodeCase{"ReferenceToLetter", "&#65;", "A"},
        DecodeCase{"ReferenceToChinese", "&#20013;&#25991;", "\xE4\xB8\xAD\xE6\x96\x87"},
        DecodeCase{"ReferenceBeyondBmp", "&#128512;", "\xF0\x9F\x98\x80"},
        DecodeCase{"ReferenceTwoBytes", "&#233;", "\xC3\xA9"},
        DecodeCase{"PercentEncodedReference", "%26%2365%3B", "A"},
        DecodeCase{"CutEscapeAtEnd", "abc%4", "abc%4"},
        DecodeCase{"LonePercent", "100%", "100%"},
        DecodeCase{"NotHex", "%zz%4g", "%zz%4g"},
        DecodeCase{"ReferenceWithLetters", "&#6x5;", "&#6x5;"},
        DecodeCase{"ReferenceWithoutEnd", "&#65", "&#65"},
        DecodeCase{"EmptyReference", "&#;", "&#;"},
        DecodeCase{"ReferenceToNul", "&#0;", "&#0;"},
        DecodeCase{"ReferenceToSurrogate", "&#55357;", "&#55357;"},
        DecodeCase{"ReferenceTooLarge", "&#99999999999;", "&#99999999999;"},
        DecodeCase{"NamedEntityStays", "&amp;", "&amp;"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(GetFormFieldTest, FindsFieldsByPosition) {
    const std::string body = "userid=alice&username=Al%20Ice&password=&enable=on&adminpassword=x";
    std::string v;
    ASSERT_TRUE(GetFormField(body, "userid", v));
    EXPECT_EQ(v, "alice");
    ASSERT_TRUE(GetFormField(body, "username", v));
    EXPECT_EQ(v, "Al Ice");
    ASSERT_TRUE(GetFormField(body, "password", v));  // present, empty; not "adminpassword"
    EXPECT_EQ(v, "");
    ASSERT_TRUE(GetFormField(body, "enable", v));
    EXPECT_EQ(v, "on");
    EXPECT_FALSE(GetFormField(body, "delete", v));
    EXPECT_FALSE(GetFormField(body, "user", v));  // a prefix of a name is not that name
}

TEST(GetFormFieldTest, FirstFieldIgnoresCaseLaterFieldsDoNot) {
    std::string v;
    EXPECT_TRUE(GetFormField("USERID=a&Edit=1", "userid", v));
    EXPECT_EQ(v, "a");
    EXPECT_FALSE(GetFormField("USERID=a&Edit=1", "edit", v));
    EXPECT_FALSE(GetFormField("", "userid", v));
    EXPECT_FALSE(GetFormField("userid", "userid", v));
    EXPECT_TRUE(GetFormField("userid=", "userid", v));
    EXPECT_EQ(v, "");
}

}  // namespace
