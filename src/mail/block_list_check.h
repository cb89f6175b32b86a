// The block-list check of retrieved POP3 messages: the relays of a message's received lines
// looked up in the nine zones, in their fixed order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr int kBlockListZoneCount = 9;
using BlockListZones = std::array<std::string, kBlockListZoneCount>;

// The DNS look-ups the check needs; the real one is DnsBlockListResolver.
class BlockListResolver {
  public:
    virtual ~BlockListResolver() = default;
    // The first address (host byte order) that name resolves to; false for no answer.
    virtual bool LookupAddress(const std::string& name, uint32_t& address) = 0;
    // The concatenated TXT strings of name; false when the query fails or gives nothing.
    virtual bool LookupText(const std::string& name, std::string& text) = 0;
};

// Looks the relays up. result: "OK", or "<address> <zone>: <text>" for the first listing found.
// Returns whether the message is listed. Zones left empty are skipped.
bool CheckBlockLists(const std::vector<std::string>& receivedLines, const BlockListZones& zones,
                     BlockListResolver& resolver, std::string& result);

// Queries with libresolv's thread-safe res_nquery. server: "address" or "address:port" of the
// DNS server to ask (port 53 when none), or empty for the system's resolver configuration.
// keepGoing is asked before each query; the look-ups of one resolver also end, as unanswered,
// once budgetMs have passed since it was made, so that a silent DNS server cannot hold a
// retrieval for long.
class DnsBlockListResolver : public BlockListResolver {
  public:
    static constexpr int kDefaultBudgetMs = 15000;

    explicit DnsBlockListResolver(const std::string& server, std::function<bool()> keepGoing = {},
                                  int budgetMs = kDefaultBudgetMs);
    ~DnsBlockListResolver() override;
    DnsBlockListResolver(const DnsBlockListResolver&) = delete;
    DnsBlockListResolver& operator=(const DnsBlockListResolver&) = delete;

    // False when the resolver could not be set up (then every look-up fails).
    bool Ready() const { return ready_; }
    bool LookupAddress(const std::string& name, uint32_t& address) override;
    bool LookupText(const std::string& name, std::string& text) override;

  private:
    bool MayQuery() const;
    int Query(const std::string& name, int type, unsigned char* answer, int capacity);

    struct State;
    std::unique_ptr<State> state_;
    std::function<bool()> keepGoing_;
    int64_t deadline_;
    bool ready_ = false;
};

// The zones and server of the current settings.
BlockListZones ConfiguredBlockListZones();
std::string ConfiguredBlockListServer();
