/*
 * Reads messages through a PeerInput from one end of a connected socket pair while the other end
 * plays the client. The tests ask for a size with Fill, look at Available, then copy and consume
 * the front bytes, so they see what stays buffered between messages.
 */
#include "proxies/socks_sockets.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "runtime/listening_service.h"
#include "support/test_support.h"

namespace {

// A running service whose primitives read from test sockets.
class ReadingService : public ListeningService {
  public:
    // Marked running by hand, so neither a listener nor a pool is needed.
    ReadingService() { running.store(1); }
    void HandleConnection(JobSlot&) override {}
};

// The letters repeat after 23, so a shift by anything but a multiple of 23 bytes shows in the
// comparison.
std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

// Copies before consuming, as Data is the front of the unread bytes. The caller makes sure that
// count bytes are available.
std::string Taken(PeerInput& input, int count) {
    std::string s(reinterpret_cast<const char*>(input.Data()), static_cast<std::size_t>(count));
    input.Consume(count);
    return s;
}

}  // namespace

TEST(PeerInput, KeepsWhatArrivesBehindAMessageAndMovesItToTheFront) {
    ReadingService service;
    testing_support::SocketPair pair;
    const std::string stream = Pattern(3 * PeerInput::kCapacity);
    ASSERT_EQ(send(pair.connected, stream.data(), stream.size(), 0), static_cast<ssize_t>(stream.size()));

    PeerInput input;
    std::string read;
    // Messages of awkward sizes, ending with one that needs the whole buffer.
    for (int size : {16, 1000, 3081, 7, PeerInput::kCapacity, 100}) {
        ASSERT_TRUE(input.Fill(service, pair.accepted, size)) << size;
        ASSERT_GE(input.Available(), size);
        read += Taken(input, size);
    }
    EXPECT_EQ(read, stream.substr(0, read.size()));
    // No amount of reading can satisfy a request larger than the buffer.
    EXPECT_FALSE(input.Fill(service, pair.accepted, PeerInput::kCapacity + 1));
}

TEST(PeerInput, FailsWhenThePeerClosesShortOfTheMessage) {
    ReadingService service;
    testing_support::SocketPair pair;
    ASSERT_EQ(send(pair.connected, "\x05\x03\x00", 3, 0), 3);
    shutdown(pair.connected, SHUT_WR);
    PeerInput input;
    EXPECT_TRUE(input.FillSome(service, pair.accepted));
    EXPECT_EQ(input.Available(), 3);
    // The failed Fill must leave the three buffered bytes readable.
    EXPECT_FALSE(input.Fill(service, pair.accepted, 5));
    EXPECT_EQ(Taken(input, 3), std::string("\x05\x03\x00", 3));
    EXPECT_EQ(input.Available(), 0);
}
