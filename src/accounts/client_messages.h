// Messages from the console to a client machine. Linux has no messenger service, so a message
// waits here until the recipient's next plain HTTP request through the proxy, which is answered
// with it once. The recipient is a client address, a machine name (resolved to its address when
// the resolver knows it) or an account name. When Samba's client is installed, a machine name
// also gets the message as a pop-up through "smbclient -M".
//
// The board is bounded: a few messages per recipient and a few hundred in all, the oldest
// dropped first; it lives in memory only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

inline constexpr std::size_t kClientMessageMaxChars = 300;
inline constexpr std::size_t kMessagesPerRecipient = 4;
inline constexpr std::size_t kMessagesInAll = 256;

struct ClientMessage {
    std::string recipient;  // as the console gave it
    std::string text;       // UTF-8, at most kClientMessageMaxChars characters
};

// Whether text may be handed to smbclient and the resolver as a machine name: host-name
// characters only, not an address, not starting with "-".
bool IsMachineName(std::string_view text);
// text cut to at most maxChars UTF-8 characters, never inside a character.
std::string CutToChars(std::string_view text, std::size_t maxChars);

class ClientMessageBoard {
  public:
    // What the board does with a machine-name recipient away from the caller's thread:
    // resolve gives its IPv4 address in network order (0 when unknown), popUp sends the text
    // to it (failures are silent). Replaceable for tests.
    struct Courier {
        std::function<uint32_t(const std::string& name)> resolve;
        std::function<void(const std::string& name, const std::string& text)> popUp;
    };

    ClientMessageBoard();
    explicit ClientMessageBoard(Courier courier);
    ~ClientMessageBoard();
    ClientMessageBoard(const ClientMessageBoard&) = delete;
    ClientMessageBoard& operator=(const ClientMessageBoard&) = delete;

    // The process-wide board that the HTTP proxy reads.
    static ClientMessageBoard& Instance();

    // Queues text for recipient (blanks around both are dropped). False, and nothing queued,
    // when either is empty or the recipient holds control characters.
    bool Post(std::string_view recipient, std::string_view text);
    // Cheap test for the request path: whether any message waits.
    bool Pending() const { return count_.load(std::memory_order_acquire) > 0; }
    // Removes and returns the oldest message for a client at address (network order) whose
    // session belongs to userName (may be empty).
    std::optional<ClientMessage> Take(uint32_t address, std::string_view userName);
    std::size_t Size() const;
    // Waits (bounded) until the courier has handled every machine name posted so far; for tests.
    bool WaitCourierIdle(int limitMs);

  private:
    struct Entry {
        ClientMessage message;
        uint64_t id = 0;
        uint32_t address = 0;  // network order; 0 while unknown
        bool isAddress = false;
    };
    void DropOldestFor(const std::string& recipient);
    void RunCourier();
    void Resolved(uint64_t id, uint32_t address);

    Courier courier_;
    mutable std::mutex lock_;
    std::deque<Entry> entries_;
    std::atomic<std::size_t> count_{0};
    uint64_t nextId_ = 1;

    // The courier's own thread, started with the first machine name.
    struct Job {
        uint64_t id;
        std::string name, text;
    };
    static constexpr std::size_t kMaxCourierJobs = 32;
    std::condition_variable wake_, idle_;
    std::deque<Job> jobs_;
    bool courierBusy_ = false;
    bool stopping_ = false;
    std::thread courierThread_;
};
