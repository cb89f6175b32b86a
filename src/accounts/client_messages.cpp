// The board of messages waiting for their client machines, and its courier.
#include "accounts/client_messages.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "accounts/group_rule.h"
#include "platform/command_runner.h"
#include "runtime/host_name.h"

namespace {

// smbclient gives up on an unreachable machine by itself; this caps a hanging one.
constexpr int kPopUpTimeoutMs = 10000;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative and
// count as control characters.
bool HasControlCharacters(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// Returns the first IPv4 address found, in network order, or 0 when the name does not resolve;
// RunCourier leaves the entry's address alone on 0.
uint32_t ResolveMachine(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 0;
    uint32_t address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return address;
}

// Samba's message client reads the text from its standard input; it is run without a shell
// and its failure (not installed, machine unreachable) is not reported.
void PopUpWithSmbclient(const std::string& name, const std::string& text) {
    RunCommand({"smbclient", "-N", "-M", name}, text, kPopUpTimeoutMs);
}

}  // namespace

// The name becomes an argument of smbclient, so a leading '-' is refused because it could be read
// as an option. A dotted address is refused too, so Post queues no courier job for it.
bool IsMachineName(std::string_view text) {
    if (text.empty() || text.front() == '-' || !IsValidHostName(text)) return false;
    uint32_t address = 0;
    return !ParseDottedIpv4(text, address);
}

// Cuts only where a new character starts, so no UTF-8 sequence is split. With maxChars 2, "aéb"
// (bytes 61 c3 a9 62) stops at the 'b', index 3, and yields the three bytes of "aé".
std::string CutToChars(std::string_view text, std::size_t maxChars) {
    std::size_t chars = 0, i = 0;
    for (; i < text.size(); ++i) {
        // Continuation bytes of UTF-8 (10xxxxxx) belong to the character before them.
        if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
        if (chars == maxChars) break;
        ++chars;
    }
    return std::string(text.substr(0, i));
}

ClientMessageBoard::ClientMessageBoard()
    : ClientMessageBoard(Courier{&ResolveMachine, &PopUpWithSmbclient}) {}

ClientMessageBoard::ClientMessageBoard(Courier courier) : courier_(std::move(courier)) {}

// Drops the waiting jobs but lets the running one finish. The lock must be released before the
// join, since the courier needs it to leave its loop; once stopping_ is set, Post can no longer
// start a thread.
ClientMessageBoard::~ClientMessageBoard() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    if (courierThread_.joinable()) courierThread_.join();
}

ClientMessageBoard& ClientMessageBoard::Instance() {
    static ClientMessageBoard board;
    return board;
}

bool ClientMessageBoard::Post(std::string_view recipient, std::string_view text) {
    recipient = Trimmed(recipient);
    text = Trimmed(text);
    if (recipient.empty() || text.empty() || HasControlCharacters(recipient)) return false;
    Entry entry;
    entry.message.recipient = CutToChars(recipient, 256);
    entry.message.text = CutToChars(text, kClientMessageMaxChars);
    uint32_t address = 0;
    entry.isAddress = ParseDottedIpv4(entry.message.recipient, address);
    // Converted to network order, the form the resolver returns, so that Take can compare both
    // kinds of entry with one test.
    if (entry.isAddress) entry.address = htonl(address);
    const bool machine = IsMachineName(entry.message.recipient);
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return false;
    DropOldestFor(entry.message.recipient);
    if (entries_.size() >= kMessagesInAll) entries_.pop_front();
    entry.id = nextId_++;
    // With a full queue the message is still posted, but gets neither a resolved address nor a
    // pop-up; Take can then match it by user name only.
    if (machine && jobs_.size() < kMaxCourierJobs) {
        jobs_.push_back({entry.id, entry.message.recipient, entry.message.text});
        // The thread starts with the first job. It cannot take that job before the entry is on the
        // board, because this call holds the lock until it returns.
        if (!courierThread_.joinable()) courierThread_ = std::thread([this] { RunCourier(); });
        wake_.notify_one();
    }
    entries_.push_back(std::move(entry));
    count_.store(entries_.size(), std::memory_order_release);
    return true;
}

// Called with the lock held.
void ClientMessageBoard::DropOldestFor(const std::string& recipient) {
    std::size_t same = 0;
    for (const Entry& e : entries_)
        if (SameAccountName(e.message.recipient, recipient)) ++same;
    // At the limit one entry goes, which makes room for the one Post is about to add.
    if (same < kMessagesPerRecipient) return;
    auto oldest = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return SameAccountName(e.message.recipient, recipient); });
    entries_.erase(oldest);
}

std::optional<ClientMessage> ClientMessageBoard::Take(uint32_t address, std::string_view userName) {
    if (!Pending()) return std::nullopt;
    std::lock_guard<std::mutex> guard(lock_);
    auto match = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        // Address 0 means not known and never matches. Entries are searched oldest first, and a
        // machine name matches by address only after the courier has resolved it; until then it is
        // compared as an account name.
        if (e.address != 0 && e.address == address) return true;
        return !e.isAddress && !userName.empty() && SameAccountName(e.message.recipient, userName);
    });
    if (match == entries_.end()) return std::nullopt;
    ClientMessage message = std::move(match->message);
    entries_.erase(match);
    count_.store(entries_.size(), std::memory_order_release);
    return message;
}

std::size_t ClientMessageBoard::Size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

// Finds the entry by id because the lock was free during the resolving: the message may have been
// taken or dropped meanwhile, and then nothing changes.
void ClientMessageBoard::Resolved(uint64_t id, uint32_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    for (Entry& e : entries_)
        if (e.id == id) e.address = address;
}

void ClientMessageBoard::RunCourier() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) break;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        courierBusy_ = true;
        guard.unlock();
        // The resolver and smbclient may take seconds: neither runs under the lock.
        const uint32_t address = courier_.resolve ? courier_.resolve(job.name) : 0;
        // Resolved takes the lock itself, so it must be called while guard is released.
        if (address != 0) Resolved(job.id, address);
        if (courier_.popUp) courier_.popUp(job.name, job.text);
        guard.lock();
        courierBusy_ = false;
        if (jobs_.empty()) idle_.notify_all();
    }
    courierBusy_ = false;
    idle_.notify_all();
}

// Returns false only when limitMs passes first; a stopping board also counts as idle. courierBusy_
// is needed because a running job has already left jobs_.
bool ClientMessageBoard::WaitCourierIdle(int limitMs) {
    std::unique_lock<std::mutex> guard(lock_);
    return idle_.wait_for(guard, std::chrono::milliseconds(limitMs),
                          [this] { return stopping_ || (jobs_.empty() && !courierBusy_); });
}
