// Readers and writers of the SOCKS messages; every field is taken and put octet by octet.
#include "proxies/socks_messages.h"

#include <cstdio>
#include <cstring>

namespace socks {

namespace {

constexpr ParseResult Complete(std::size_t size) { return {Parse::kComplete, size}; }
// size counts from the start of the message, not from what has already arrived.
constexpr ParseResult NeedMore(std::size_t size) { return {Parse::kNeedMore, size}; }
constexpr ParseResult Invalid() { return {Parse::kInvalid, 0}; }

// High octet first: 04 38 gives 4 * 256 + 56 = 1080.
uint16_t ReadPort(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

void PutPort(uint16_t port, uint8_t* at) {
    at[0] = static_cast<uint8_t>(port >> 8);
    at[1] = static_cast<uint8_t>(port & 0xFF);
}

// Addresses stay in network order: the octets as they are on the wire.
uint32_t ReadAddress(const uint8_t* at) {
    uint32_t address;
    // Copied rather than read through a cast pointer, because the field may lie at an unaligned
    // place in the buffer.
    std::memcpy(&address, at, sizeof address);
    return address;
}

void PutAddress(uint32_t address, uint8_t* at) { std::memcpy(at, &address, sizeof address); }

// Copies length octets into a NUL-terminated text of capacity length + 1 or more.
void CopyText(const uint8_t* from, std::size_t length, char* to) {
    // The length octet limits SOCKS5 texts to 255, which with the NUL just fills kNameSize; the 4a
    // reader checks its own limit before calling.
    std::memcpy(to, from, length);
    to[length] = '\0';
}

// Position of the first NUL at or after from, or size when there is none.
std::size_t FindNul(const uint8_t* data, std::size_t from, std::size_t size) {
    // The guard matters when from equals size, as when a 4a name has not begun to arrive: the
    // answer is then size, meaning "not found yet".
    const void* nul = from < size ? std::memchr(data + from, 0, size - from) : nullptr;
    return nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - data) : size;
}

}  // namespace

ParseResult ReadGreeting(const uint8_t* data, std::size_t size, Greeting& out) {
    if (size < 1) return NeedMore(2);
    if (data[0] != kVersion5) return Invalid();
    if (size < 2) return NeedMore(2);
    // data[1] counts the method octets that follow, so 05 02 00 02 takes 4 octets. A count of zero
    // is complete after two, with nothing offered.
    std::size_t total = 2 + static_cast<std::size_t>(data[1]);
    if (size < total) return NeedMore(total);
    out = Greeting{};
    out.methodCount = data[1];
    for (std::size_t i = 2; i < total; ++i) {
        if (data[i] == kMethodNoAuth) out.offersNoAuth = true;
        if (data[i] == kMethodUserPassword) out.offersUserPassword = true;
    }
    return Complete(total);
}

uint8_t ChooseMethod(const Greeting& greeting, bool needsPassword) {
    return !needsPassword && greeting.offersNoAuth ? kMethodNoAuth : kMethodUserPassword;
}

void WriteMethodSelection(uint8_t method, uint8_t out[kMethodSelectionSize]) {
    out[0] = kVersion5;
    out[1] = method;
}

ParseResult ReadCredentials(const uint8_t* data, std::size_t size, Credentials& out) {
    if (size < 2) return NeedMore(2);
    std::size_t userLength = data[1];
    // The password length sits right behind the user name, so its place is known only from
    // data[1]. For "bob" and "pw" it is at 2 + 3 = 5, and the whole message takes 5 + 1 + 2 = 8
    // octets.
    std::size_t plenAt = 2 + userLength;
    if (size < plenAt + 1) return NeedMore(plenAt + 1);
    std::size_t passwordLength = data[plenAt];
    std::size_t total = plenAt + 1 + passwordLength;
    if (size < total) return NeedMore(total);
    // The fields are filled only once everything is there, so a call that asks for more leaves out
    // untouched.
    out.version = data[0];
    CopyText(data + 2, userLength, out.userName);
    CopyText(data + plenAt + 1, passwordLength, out.password);
    return Complete(total);
}

void WriteCredentialsReply(uint8_t version, uint8_t status, uint8_t out[kCredentialsReplySize]) {
    out[0] = version;
    out[1] = status;
}

ParseResult ReadRequest5(const uint8_t* data, std::size_t size, Request5& out) {
    // A request that will be refused is refused as soon as the octets received show it, so that
    // a short one (a one-octet name) is not left waiting for octets its client never sends.
    if (size >= 1 && data[0] != kVersion5) return Invalid();
    // Each of these tests first checks that the octet it reads has arrived, since the function is
    // called again from the start as the message grows.
    if (size >= 2 && (data[1] < kConnect || data[1] > kUdpAssociate)) return Invalid();
    if (size >= 4 && data[1] == kUdpAssociate && data[3] != kAddressIpv4) return Invalid();
    if (size >= 5 && data[3] == kAddressDomain && data[4] < kMinRequestNameOctets) return Invalid();
    // Waiting for ten octets never asks too much: the shortest name let through has three, and 5 +
    // 3 + 2 is exactly ten.
    if (size < kRequest5HeadSize) return NeedMore(kRequest5HeadSize);
    uint8_t command = data[1];
    uint8_t addressType = data[3];

    // Kept before the address type is looked at, because the failure reply needs these octets for
    // unsupported types too.
    std::memcpy(out.head, data, kRequest5HeadSize);
    out.command = command;
    out.addressType = addressType;
    out.address = 0;
    out.name[0] = '\0';
    out.nameLength = 0;
    out.port = 0;
    if (addressType == kAddressIpv4) {
        out.address = ReadAddress(data + 4);
        out.port = ReadPort(data + 8);
        return Complete(kRequest5HeadSize);
    }
    // Address and port stay 0 here; the rest of a longer address is not consumed.
    if (addressType != kAddressDomain) return Complete(kRequest5HeadSize);

    std::size_t nameLength = data[4];
    // Five octets up to and including the length, the name, then the port: an 11-octet name makes
    // 18.
    std::size_t total = 5 + nameLength + 2;
    if (size < total) return NeedMore(total);
    CopyText(data + 5, nameLength, out.name);
    out.nameLength = nameLength;
    out.port = ReadPort(data + 5 + nameLength);
    return Complete(total);
}

void WriteReply5(uint8_t code, uint32_t address, uint16_t port, uint8_t out[kReply5Size]) {
    out[0] = kVersion5;
    out[1] = code;
    out[2] = 0;
    out[3] = kAddressIpv4;
    PutAddress(address, out + 4);
    PutPort(port, out + 8);
}

void WriteFailureReply5(const Request5& request, uint8_t out[kReply5Size]) {
    // The client gets its own address type and address octets back. The copy relies on reply and
    // request head both being ten octets.
    std::memcpy(out, request.head, kReply5Size);
    out[0] = kVersion5;
    out[1] = kGeneralFailure;
}

bool ReadUdpHeader(const uint8_t* data, std::size_t size, UdpHeader& out) {
    // At least eleven octets from here on, so the fixed offsets below can be read and an IPv4
    // datagram has a payload.
    if (size <= kUdpHeaderSize || data[0] != 0 || data[1] != 0) return false;
    out.addressType = data[3];
    if (data[3] == kAddressIpv4) {
        out.address = ReadAddress(data + 4);
        out.port = ReadPort(data + 8);
        out.name[0] = '\0';
        out.size = kUdpHeaderSize;
        return true;
    }
    if (data[3] != kAddressDomain) return false;
    std::size_t nameLength = data[4];
    std::size_t headerSize = 5 + nameLength + 2;
    // A second check is needed because a name can push the header past ten octets: one of 20 makes
    // it 27, so 28 must have arrived.
    if (size <= headerSize) return false;
    CopyText(data + 5, nameLength, out.name);
    out.address = 0;
    out.port = ReadPort(data + 5 + nameLength);
    out.size = headerSize;
    return true;
}

void WriteUdpHeader(uint32_t address, uint16_t port, uint8_t out[kUdpHeaderSize]) {
    out[0] = 0;
    out[1] = 0;
    out[2] = 0;
    out[3] = kAddressIpv4;
    PutAddress(address, out + 4);
    PutPort(port, out + 8);
}

ParseResult ReadRequest4(const uint8_t* data, std::size_t size, Request4& out) {
    // VN, CD, DSTPORT, DSTIP and at least the USERID's first octet.
    if (size < 1) return NeedMore(kRequest4HeadSize + 1);
    if (data[0] != kVersion4) return Invalid();
    if (size < kRequest4HeadSize + 1) return NeedMore(kRequest4HeadSize + 1);

    std::size_t userEnd = FindNul(data, kRequest4HeadSize, size);
    // Without a NUL userEnd equals size, so this also stops a USERID that is still growing. With
    // 255 octets the difference is 255 and passes; one more is refused, NUL or not.
    if (userEnd - kRequest4HeadSize > kMaxUserIdOctets) return Invalid();
    // The end cannot be foreseen, so just one more octet is asked for, and the search starts over
    // on the next call.
    if (userEnd == size) return NeedMore(size + 1);

    out.command = data[1];
    out.port = ReadPort(data + 2);
    out.address = ReadAddress(data + 4);
    out.hasName = false;
    out.name[0] = '\0';
    // The text of DSTIP begins with "0.0.0." exactly when its first three octets are zero.
    bool socks4a = data[4] == 0 && data[5] == 0 && data[6] == 0;
    if (out.command != kConnect || !socks4a) return Complete(userEnd + 1);

    std::size_t nameStart = userEnd + 1;
    std::size_t nameEnd = FindNul(data, nameStart, size);
    // As with the USERID, the limit holds before the NUL arrives, and it keeps the copy below
    // within out.name.
    if (nameEnd - nameStart > kMaxSocks4aNameOctets) return Invalid();
    if (nameEnd == size) return NeedMore(size + 1);
    CopyText(data + nameStart, nameEnd - nameStart, out.name);
    out.hasName = true;
    return Complete(nameEnd + 1);
}

// Port comes before address here, in the parameters as on the wire, the reverse of WriteReply5.
// The first octet is 0, not the version 4 of the request.
void WriteReply4(uint8_t code, uint16_t port, uint32_t address, uint8_t out[kReply4Size]) {
    out[0] = 0;
    out[1] = code;
    PutPort(port, out + 2);
    PutAddress(address, out + 4);
}

void FormatIpv4(uint32_t address, char* out, std::size_t capacity) {
    uint8_t octets[4];
    // In network order the first octet in memory is the first number of the text, whatever the
    // host's byte order.
    std::memcpy(octets, &address, sizeof octets);
    std::snprintf(out, capacity, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
}

}  // namespace socks
