// The block-list check and its DNS resolver.
#include "mail/block_list_check.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/settings.h"
#include "mail/block_list_answers.h"
#include "mail/mail_login.h"
#include "runtime/host_name.h"
#include "runtime/socket_primitives.h"

namespace {

// An answer larger than this comes back truncated; a block-list answer is a few hundred octets.
constexpr int kAnswerCapacity = 8192;
// Per query: seconds per try and tries, so that a silent server costs a few seconds per zone.
constexpr int kRetransSeconds = 2;
constexpr int kRetries = 2;

}  // namespace

struct DnsBlockListResolver::State {
    struct __res_state res;
    bool initialised = false;
};

DnsBlockListResolver::DnsBlockListResolver(const std::string& server, std::function<bool()> keepGoing,
                                           int budgetMs)
    : state_(std::make_unique<State>()),
      keepGoing_(std::move(keepGoing)),
      deadline_(MonotonicMs() + budgetMs) {
    if (res_ninit(&state_->res) != 0) return;
    state_->initialised = true;
    state_->res.retrans = kRetransSeconds;
    state_->res.retry = kRetries;
    if (!server.empty()) {
        std::string host;
        int port = NS_DEFAULTPORT;
        in_addr address{};
        if (!ParseServerAddress(server, NS_DEFAULTPORT, host, port) ||
            inet_aton(host.c_str(), &address) == 0) {
            return;
        }
        // The system's first name server, when it is an IPv6 one, is held apart from the IPv4
        // list and would be asked instead of the configured server.
        if (state_->res._u._ext.nsaddrs[0] != nullptr) {
            std::free(state_->res._u._ext.nsaddrs[0]);
            state_->res._u._ext.nsaddrs[0] = nullptr;
        }
        sockaddr_in& slot = state_->res.nsaddr_list[0];
        std::memset(&slot, 0, sizeof slot);
        slot.sin_family = AF_INET;
        slot.sin_addr = address;
        slot.sin_port = htons(static_cast<uint16_t>(port));
        state_->res.nscount = 1;
    }
    ready_ = true;
}

DnsBlockListResolver::~DnsBlockListResolver() {
    if (state_->initialised) res_nclose(&state_->res);
}

bool DnsBlockListResolver::MayQuery() const {
    return ready_ && MonotonicMs() < deadline_ && (!keepGoing_ || keepGoing_());
}

int DnsBlockListResolver::Query(const std::string& name, int type, unsigned char* answer, int capacity) {
    if (!MayQuery()) return -1;
    return res_nquery(&state_->res, name.c_str(), ns_c_in, type, answer, capacity);
}

bool DnsBlockListResolver::LookupAddress(const std::string& name, uint32_t& address) {
    auto answer = std::make_unique<unsigned char[]>(kAnswerCapacity);
    int size = Query(name, ns_t_a, answer.get(), kAnswerCapacity);
    if (size <= 0) return false;
    return FirstAddressRecord(
        answer.get(), static_cast<std::size_t>(size < kAnswerCapacity ? size : kAnswerCapacity), address);
}

bool DnsBlockListResolver::LookupText(const std::string& name, std::string& text) {
    auto answer = std::make_unique<unsigned char[]>(kAnswerCapacity);
    int size = Query(name, ns_t_txt, answer.get(), kAnswerCapacity);
    if (size <= 0) return false;
    return TxtRecordText(answer.get(),
                         static_cast<std::size_t>(size < kAnswerCapacity ? size : kAnswerCapacity), text);
}

bool CheckBlockLists(const std::vector<std::string>& receivedLines, const BlockListZones& zones,
                     BlockListResolver& resolver, std::string& result) {
    result = "OK";
    for (uint32_t address : RelayAddresses(receivedLines)) {
        if (NeverLookedUp(address)) continue;
        for (const std::string& zone : zones) {
            if (zone.empty()) continue;
            std::string name = BlockListQueryName(address, zone);
            uint32_t answer = 0;
            if (!resolver.LookupAddress(name, answer) || !ListedAnswer(answer)) continue;
            std::string text;
            if (!resolver.LookupText(name, text)) continue;
            result = FormatDottedIpv4(address) + " " + zone + ": " + text;
            return true;
        }
    }
    return false;
}

BlockListZones ConfiguredBlockListZones() {
    BlockListZones zones;
    for (int i = 0; i < kBlockListZoneCount; ++i) {
        // Only names fit for a query are used; anything else leaves that zone out.
        std::string zone = gSettings.RBLZone[i];
        zones[static_cast<std::size_t>(i)] = IsValidHostName(zone) ? zone : std::string();
    }
    return zones;
}

std::string ConfiguredBlockListServer() { return gSettings.RBLServer; }
