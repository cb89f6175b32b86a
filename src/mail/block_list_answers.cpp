// The block-list check's parsers: received-line addresses and the DNS answers.
#include "mail/block_list_answers.h"

#include <arpa/nameser.h>
#include <resolv.h>
#include <strings.h>

#include <cstdio>

#include "mail/mail_texts.h"
#include "runtime/host_name.h"

namespace {

bool InRange(uint32_t address, uint32_t network, int bits) {
    uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (address & mask) == network;
}

}  // namespace

std::string FormatDottedIpv4(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255,
                  (address >> 8) & 255, address & 255);
    return text;
}

std::vector<uint32_t> RelayAddresses(const std::vector<std::string>& receivedLines) {
    std::vector<uint32_t> addresses;
    for (const std::string& line : receivedLines) {
        std::size_t open = line.find('[');
        std::size_t close = line.find(']');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        uint32_t address = 0;
        if (ParseDottedIpv4(std::string_view(line).substr(open + 1, close - open - 1), address)) {
            addresses.push_back(address);
        }
    }
    // Three addresses become two, but a lone address is kept, as dropping it would leave nothing
    // to check. Duplicates are not removed.
    if (addresses.size() > 1) addresses.pop_back();
    return addresses;
}

bool NeverLookedUp(uint32_t address) {
    return InRange(address, 0x0A000000u, 8) || InRange(address, 0x7F000000u, 8) ||
           InRange(address, 0xAC100000u, 12) || InRange(address, 0xC0A80000u, 16);
}

std::string BlockListQueryName(uint32_t address, std::string_view zone) {
    char reversed[20];
    std::snprintf(reversed, sizeof reversed, "%u.%u.%u.%u.", address & 255, (address >> 8) & 255,
                  (address >> 16) & 255, address >> 24);
    std::string name = reversed;
    name.append(zone);
    return name;
}

bool FirstAddressRecord(const unsigned char* answer, std::size_t length, uint32_t& address) {
    ns_msg message;
    if (answer == nullptr || ns_initparse(answer, static_cast<int>(length), &message) != 0) return false;
    int count = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) != 0) return false;
        // Other records, such as a CNAME ahead of the address, are passed over rather than ending
        // the search.
        if (ns_rr_type(record) != ns_t_a || ns_rr_class(record) != ns_c_in) continue;
        if (ns_rr_rdlen(record) != 4) return false;
        const unsigned char* data = ns_rr_rdata(record);
        // Built by shifts from network order, so the result is the same on any host byte order.
        address = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
        return true;
    }
    return false;
}

bool ListedAnswer(uint32_t address) { return (address >> 8) == 0x7F0000u; }

bool TxtRecordText(const unsigned char* answer, std::size_t length, std::string& text) {
    text.clear();
    ns_msg message;
    if (answer == nullptr || ns_initparse(answer, static_cast<int>(length), &message) != 0) return false;
    int count = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) != 0) return false;
        // Stops without failing, so text from earlier TXT records still counts; a different record
        // in first place leaves the text empty and the result false.
        if (ns_rr_type(record) != ns_t_txt || ns_rr_rdlen(record) == 0) break;
        const unsigned char* data = ns_rr_rdata(record);
        std::size_t size = ns_rr_rdlen(record);
        for (std::size_t at = 0; at < size;) {
            // TXT data is a run of strings, each led by one length octet; at now points just past
            // that octet.
            std::size_t piece = data[at++];
            // Checked before any octet is read. On this failure text may already hold earlier
            // strings, so callers must go by the result.
            if (piece > size - at) return false;
            // At the cap only the copying stops; at still advances, so the lengths of later
            // strings are checked too.
            for (std::size_t k = 0; k < piece && text.size() < kMaxListedText; ++k) {
                unsigned char c = data[at + k];
                // A CR or LF kept here would break the added header line in two.
                text.push_back(c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c));
            }
            at += piece;
        }
    }
    return !text.empty();
}

HeaderLine ClassifyHeaderLine(std::string_view line) {
    if (StartsWithNoCase(line, "received:")) return HeaderLine::kReceived;
    if (StartsWithNoCase(line, "subject:")) return HeaderLine::kSubject;
    // Lines are compared with their line end still attached; only a bare CRLF ends the header.
    if (line == "\r\n") return HeaderLine::kEnd;
    return HeaderLine::kOther;
}

std::string TaggedSubject(std::string_view subjectLine) {
    // Skips the 8 characters of "subject:". A shorter line would make substr throw, so pass only
    // lines classified as kSubject.
    std::string_view rest = subjectLine.substr(8);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // No space follows the tag: "subject:  Hello" becomes "Subject: [SPAM]Hello".
    std::string tagged = "Subject: [SPAM]";
    tagged.append(rest);
    return tagged;
}
