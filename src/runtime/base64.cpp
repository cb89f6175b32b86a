// Base64 with the standard alphabet, for Basic authentication and the mail login exchanges.
#include "runtime/base64.h"

#include <cstdint>

#include "runtime/listening_service.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of one character; characters outside the alphabet count as 0.
unsigned Value(char c) {
    int value = Base64Value(c);
    return value < 0 ? 0u : static_cast<unsigned>(value);
}

void EncodeGroup(const unsigned char* in, int count, char* out) {
    uint32_t bits = static_cast<uint32_t>(in[0]) << 16;
    if (count > 1) bits |= static_cast<uint32_t>(in[1]) << 8;
    if (count > 2) bits |= in[2];
    out[0] = kAlphabet[(bits >> 18) & 63];
    out[1] = kAlphabet[(bits >> 12) & 63];
    out[2] = count > 1 ? kAlphabet[(bits >> 6) & 63] : '=';
    out[3] = count > 2 ? kAlphabet[bits & 63] : '=';
}

}  // namespace

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Whole groups are written while at least four characters and the NUL still fit; once the
// output reaches capacity - 4 characters it is cut there, without a padding group.
void ListeningService::Base64Encode(const unsigned char* input, int length, char* output, int capacity) {
    if (output == nullptr || capacity < 1) return;
    int written = 0;
    int at = 0;
    while (input != nullptr && at + 3 <= length) {
        if (written + 4 >= capacity) break;
        EncodeGroup(input + at, 3, output + written);
        at += 3;
        written += 4;
        if (written >= capacity - 4) {
            output[written] = '\0';
            return;
        }
    }
    int rest = input != nullptr && length > at ? length - at : 0;
    if (rest > 0 && rest < 3 && written + 4 < capacity) {
        EncodeGroup(input + at, rest, output + written);
        written += 4;
    }
    output[written] = '\0';
}

// CR and LF between groups are skipped; every other position starts a group of four. A group
// cut short by the end of the text gives the bytes its characters carry.
void ListeningService::Base64Decode(const char* input, char* output, int capacity) {
    if (output == nullptr || capacity < 1) return;
    int written = 0;
    const char* at = input;
    while (at != nullptr && *at != '\0') {
        if (*at == '\r' || *at == '\n') {
            ++at;
            continue;
        }
        char group[4] = {'=', '=', '=', '='};
        int taken = 0;
        while (taken < 4 && at[taken] != '\0') {
            group[taken] = at[taken];
            ++taken;
        }
        at += taken;
        if (taken < 2) break;
        unsigned bits =
            Value(group[0]) << 18 | Value(group[1]) << 12 | Value(group[2]) << 6 | Value(group[3]);
        unsigned char bytes[3] = {static_cast<unsigned char>(bits >> 16),
                                  static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
        int count = group[2] == '=' ? 1 : (group[3] == '=' ? 2 : 3);
        for (int i = 0; i < count; ++i) {
            if (written >= capacity - 1) {
                output[written] = '\0';
                return;
            }
            output[written++] = static_cast<char>(bytes[i]);
        }
    }
    output[written] = '\0';
}
