/*
 * Checks the service's Base64 encoder and decoder, as used for user:password credentials, and the
 * character lookup Base64Value. Both wrappers hand the codec a buffer with 16 guard bytes behind
 * the stated capacity, so each call also checks for writes past the end.
 */
#include "runtime/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/listening_service.h"

namespace {

std::string Encode(const std::string& plain, int capacity = 4097) {
    // Filling with '#' rather than zero means a missing terminator shows up in the returned text.
    // It also means an empty result proves that a NUL was put at the start.
    std::vector<char> out(static_cast<std::size_t>(capacity) + 16, '#');
    ListeningService::Base64Encode(reinterpret_cast<const unsigned char*>(plain.data()),
                                   static_cast<int>(plain.size()), out.data(), capacity);
    for (std::size_t i = static_cast<std::size_t>(capacity); i < out.size(); ++i) {
        EXPECT_EQ(out[i], '#') << "wrote past the capacity at " << i;
    }
    return out.data();
}

std::string Decode(const std::string& text, int capacity = 4096) {
    std::vector<char> out(static_cast<std::size_t>(capacity) + 16, '#');
    ListeningService::Base64Decode(text.c_str(), out.data(), capacity);
    for (std::size_t i = static_cast<std::size_t>(capacity); i < out.size(); ++i) {
        EXPECT_EQ(out[i], '#') << "wrote past the capacity at " << i;
    }
    return std::string(out.data());
}

struct Credentials {
    const char* plain;
    const char* encoded;
};

class Base64Credentials : public ::testing::TestWithParam<Credentials> {};

TEST_P(Base64Credentials, EncodesWithPaddingAndDecodesBack) {
    EXPECT_EQ(Encode(GetParam().plain), GetParam().encoded);
    EXPECT_EQ(Decode(GetParam().encoded), GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(
    UserColonPassword, Base64Credentials,
    ::testing::Values(Credentials{"a:b", "YTpi"}, Credentials{"ab:c", "YWI6Yw=="},
                      Credentials{"abc:d", "YWJjOmQ="}, Credentials{"alice:secret", "YWxcN1T6w3LerkR7"},
                      Credentials{"user:pass1", "dXNlcjpwYXNzMQ=="}, Credentials{"x:", "eDo="},
                      Credentials{"Aladdin:open sesame", "QWgmTVQrizupeAZnTFYvy4DjXS=="}));

TEST(Base64, DecodeSkipsLineBreaksBetweenGroups) {
    // The breaks stand between groups of four characters, not inside one.
    EXPECT_EQ(Decode("QWxh\r\nZGRp\nbjpv\rcGVu\r\n\r\nIHNlc2FtZQ==\r\n"), "Aladdin:open sesame");
}

TEST(Base64, CharactersOutsideTheAlphabetCountAsZero) {
    // "*" has value 0, like "A": "Y*" decodes as "YA", the byte 0x60.
    EXPECT_EQ(Decode("Y*=="), "\x60");
    // "Y" is 24 and supplies the top six bits, 24 * 4 = 0x60. The second character adds its top
    // two bits, which are zero for a value of 0.
    EXPECT_EQ(Decode("Y*=="), Decode("YA=="));
}

TEST(Base64, EncodeStopsAtCapacityMinusFourWithoutPadding) {
    // capacity 9: the second group brings the output to 8 >= 9 - 4 characters, so it ends there
    // and neither a third group nor the padding of the remainder follows.
    EXPECT_EQ(Encode("abcdefghij", 9), "YWJjZGVm");
    // Too small for one group and its NUL: nothing is written.
    EXPECT_EQ(Encode("abc", 4), "");
    EXPECT_EQ(Encode("a", 4), "");
    // Four characters and the NUL fill the five bytes exactly.
    EXPECT_EQ(Encode("a", 5), "YQ==");
}

TEST(Base64, LongCredentialsFitTheConnectorsCapacity) {
    std::string plain = std::string(1023, 'u') + ":" + std::string(1023, 'p');
    std::string encoded = Encode(plain, 4097);
    // The 2047 bytes make 682 full groups and one padded group: 683 * 4 = 2732.
    EXPECT_EQ(encoded.size(), 2732u);
    EXPECT_EQ(Decode(encoded), plain);
}

TEST(Base64, DecodeNeverWritesPastItsCapacity) {
    // The capacity includes the NUL, so 6 leaves room for five characters and 1 for none.
    EXPECT_EQ(Decode("YWxcN1T6w3LerkR7", 6), "alice");
    EXPECT_EQ(Decode("YWxcN1T6w3LerkR7", 1), "");
    // A group cut short by the end of the text gives what its characters carry.
    EXPECT_EQ(Decode("YWJjZA"), "abcd");
    // The lone "Z" carries six bits, too few for a byte, while the "ZA" above carries twelve and
    // gives "d".
    EXPECT_EQ(Decode("YWJjZ"), "abc");
}

TEST(Base64, ValueOfEachCharacter) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        EXPECT_EQ(Base64Value(alphabet[i]), static_cast<int>(i));
    // The lookup reports -1 here, although the decoder counts such characters as zero. '\x80' is
    // negative where char is signed, so it must not be used as a table index unchanged.
    for (char c : {'=', '-', '_', ' ', '\r', '\0', '\x80'}) EXPECT_EQ(Base64Value(c), -1) << int(c);
}

}  // namespace
