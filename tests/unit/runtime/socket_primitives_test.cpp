/*
 * These tests run the receive and send primitives of a listening service over a connected socket
 * pair and check result, length, text and the bytes left in the socket. The service under test
 * accepts no connections; its running flag is what the waits watch, so clearing it from another
 * thread plays the part of a service stop. Idle timeout, line silence and trace capture are set
 * through free functions rather than on the service, so the fixture puts them back after each
 * test. A primitive answers 1 for success and 0 for failure, and where it takes a length by
 * reference, that length goes in as capacity and comes out as the count received. Tests that need
 * bytes to arrive late, or a peer that reads, use a helper thread that is joined before its
 * results are checked.
 */
#include "runtime/socket_primitives.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/runtime_mirrors.h"
#include "runtime/listening_service.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::SocketPair;
using testing_support::TempDir;

// A service that only serves as the owner of the primitives' waits.
class PrimitiveService : public ListeningService {
  public:
    // The flag is set by hand because nothing starts this service; with 0 the waits would end in
    // failure, as the stop tests below show.
    PrimitiveService() { running = 1; }
    ~PrimitiveService() override { running = 0; }
    void HandleConnection(JobSlot&) override {}
    void SetRunning(bool on) { running = on ? 1 : 0; }
};

// Sends the bytes in one call, so a short text is normally delivered as one piece. A failed ASSERT
// returns only from this helper: the test is marked as failed, but its own code goes on.
void Put(int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// What is waiting in the socket right now (after a short grace for loopback delivery).
std::string Pending(int fd) {
    std::string all;
    char chunk[4096];
    pollfd entry{fd, POLLIN, 0};
    // Each round waits up to 100 ms for more, so the result is complete once the socket has been
    // quiet that long. After a close by the peer, poll reports readable and recv gives 0, which
    // ends the loop through the break.
    while (poll(&entry, 1, 100) > 0) {
        ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) break;
        all.append(chunk, static_cast<std::size_t>(n));
    }
    return all;
}

// Reads and drops everything until the peer closes.
void DrainUntilClosed(int fd) {
    char chunk[65536];
    while (recv(fd, chunk, sizeof chunk, 0) > 0) {
    }
}

int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    // The cast drops the fraction, so 999.9 ms counts as 999 and a check for at least 1000 needs a
    // full second.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

class SocketPrimitives : public ::testing::Test {
  protected:
    // The idle timeout in force is saved here because a test may set it to 0 or 1, which would
    // change the waits of tests that run later in the same process.
    void SetUp() override { savedIdle_ = IdleTimeoutSeconds(); }
    void TearDown() override {
        SetIdleTimeoutSeconds(savedIdle_);
        SetReadLineSilenceForTests(60000);
        SetBugTraceEnabled(false);
    }
    // Reads one line with the given capacity; the text comes back in text.
    int Line(int capacity, std::string& text, int& length) {
        // The '#' filling contains no NUL, so the text can only end at a NUL that ReadLine wrote.
        // Tests therefore also see what the buffer holds after a call that failed.
        std::vector<char> buffer(static_cast<std::size_t>(capacity) + 1, '#');
        length = capacity;
        int result = service.ReadLine(pair.accepted, buffer.data(), length);
        text = buffer.data();
        return result;
    }

    PrimitiveService service;
    SocketPair pair;  // accepted: the service's socket; connected: its peer

  private:
    int savedIdle_ = 60;
};

struct LineCase {
    const char* name;
    std::string sent;
    std::string line;
    std::string left;  // what a later read still finds in the socket
};

class ReadLineEndings : public SocketPrimitives, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReadLineEndings, LineComesBackWithOneCrLfAndNothingAfterItIsTaken) {
    // The cases are sent whole before the read starts, so what is left afterwards depends on where
    // ReadLine stops and not on timing.
    Put(pair.connected, GetParam().sent);
    std::this_thread::sleep_for(20ms);  // one packet
    std::string text;
    int length = 0;
    ASSERT_EQ(Line(4096, text, length), 1);
    EXPECT_EQ(text, GetParam().line);
    // The length counts CR and LF but not the closing NUL: "hello\n" is sent as 6 bytes and comes
    // back with length 7.
    EXPECT_EQ(length, static_cast<int>(GetParam().line.size()));
    EXPECT_EQ(Pending(pair.accepted), GetParam().left);
}

// LF, CR LF and a lone CR each end a line, and the ending is always handed back as CR LF. In
// "a\rb" the byte after the CR is no LF, so it must stay in the socket as the start of the next
// line.
INSTANTIATE_TEST_SUITE_P(Cases, ReadLineEndings,
                         ::testing::Values(LineCase{"Lf", "hello\n", "hello\r\n", ""},
                                           LineCase{"CrLf", "hello\r\n", "hello\r\n", ""},
                                           LineCase{"Cr", "hello\r", "hello\r\n", ""},
                                           LineCase{"NextLineStays", "one\r\ntwo\r\n", "one\r\n", "two\r\n"},
                                           LineCase{"CrAloneEndsBeforeLf", "a\rb", "a\r\n", "b"},
                                           LineCase{"EmptyLine", "\r\nrest", "\r\n", "rest"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocketPrimitives, LineSplitAcrossPacketsComesBackWhole) {
    std::thread writer([&] {
        Put(pair.connected, "GET / HT");
        // The pause leaves ReadLine with "GET / HT" and no line end, so it has to keep those bytes
        // and wait for the rest. The second piece also carries the next line, which must not be
        // taken along.
        std::this_thread::sleep_for(300ms);
        Put(pair.connected, "TP/1.0\r\nHost: x\r\n");
    });
    std::string text;
    int length = 0;
    EXPECT_EQ(Line(4096, text, length), 1);
    // Joining first makes sure the second piece was sent completely before the leftover is
    // examined.
    writer.join();
    EXPECT_EQ(text, "GET / HTTP/1.0\r\n");
    EXPECT_EQ(Pending(pair.accepted), "Host: x\r\n");
}

TEST_F(SocketPrimitives, LfThatFollowsItsCrInTheNextSegmentEndsTheSameLine) {
    Put(pair.connected, "Host: x\r");
    std::thread writer([&] {
        // 30 ms is meant to fall inside the short wait for an LF after a CR. The LF must be
        // consumed with its line; otherwise the leftover would start with "\n" and read as an
        // empty line, which in a request head means the end of the headers.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Put(pair.connected, "\nAccept: */*\r\n");
    });
    std::string text;
    int length = 0;
    ASSERT_EQ(Line(4096, text, length), 1);
    writer.join();
    EXPECT_EQ(text, "Host: x\r\n");
    EXPECT_EQ(Pending(pair.accepted), "Accept: */*\r\n");
}

// A CR with nothing after it for longer than the short wait ends its line there.
TEST_F(SocketPrimitives, CrInOnePacketAndLfInTheNextGiveAnEmptySecondLine) {
    Put(pair.connected, "abc\r");
    std::string text;
    int length = 0;
    ASSERT_EQ(Line(4096, text, length), 1);
    EXPECT_EQ(text, "abc\r\n");
    // The LF is sent only after the first line has been returned, so it can no longer belong to
    // that line and forms an empty one of its own.
    Put(pair.connected, "\n");
    ASSERT_EQ(Line(4096, text, length), 1);
    EXPECT_EQ(text, "\r\n");
    EXPECT_EQ(length, 2);
}

TEST_F(SocketPrimitives, OverlongLineComesBackCutWithoutCrLf) {
    Put(pair.connected, "abcdefghijklmnopqrst");
    std::this_thread::sleep_for(20ms);
    std::string text;
    int length = 0;
    // A capacity of 10 keeps 3 bytes for CR, LF and NUL, which leaves 7 for text. The 20 bytes
    // sent therefore come out as 7, then 7, with 6 still in the socket. A cut line also gives
    // result 1; only the missing CR LF tells it from a complete one.
    ASSERT_EQ(Line(10, text, length), 1);
    EXPECT_EQ(text, "abcdefg");
    EXPECT_EQ(length, 7);
    ASSERT_EQ(Line(10, text, length), 1);
    EXPECT_EQ(text, "hijklmn");
    EXPECT_EQ(Pending(pair.accepted), "opqrst");
    // Less than one byte of room after CR, LF and NUL.
    EXPECT_EQ(Line(3, text, length), 0);
}

TEST_F(SocketPrimitives, SilenceReturnsPartialTextOrFailsWhenNothingCame) {
    // The silence limit is shortened so both calls end after about 300 ms. Result 1 covers partial
    // text too, so a caller that needs a whole line has to look for the CR LF at its end.
    SetReadLineSilenceForTests(300);
    std::string text;
    int length = 0;
    EXPECT_EQ(Line(4096, text, length), 0);
    EXPECT_EQ(text, "");

    Put(pair.connected, "partial");
    EXPECT_EQ(Line(4096, text, length), 1);
    EXPECT_EQ(text, "partial");
    EXPECT_EQ(length, 7);
}

TEST_F(SocketPrimitives, LineSearchStopsAtNul) {
    // The LF behind the NUL is not seen: the bytes are taken as text and the reader waits on.
    SetReadLineSilenceForTests(300);
    // The explicit size of 6 is needed because a plain literal would end at the NUL. All six bytes
    // leave the socket, but the text read back as a C string stops after "ab".
    Put(pair.connected, std::string("ab\0cd\n", 6));
    std::string text;
    int length = 0;
    EXPECT_EQ(Line(4096, text, length), 1);
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(Pending(pair.accepted), "");
}

TEST_F(SocketPrimitives, RecvTimedOneReceiveOrExactLength) {
    Put(pair.connected, "12345");
    std::this_thread::sleep_for(20ms);
    char buffer[64] = {};
    int length = sizeof buffer;
    // Without MSG_WAITALL the call returns what one receive gives, here 5 bytes into a buffer of
    // 64, and length is lowered to 5.
    ASSERT_EQ(service.RecvTimed(pair.accepted, buffer, length, 0), 1);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), "12345");

    std::thread writer([&] {
        for (const char* piece : {"abc", "defg", "hij"}) {
            Put(pair.connected, piece);
            std::this_thread::sleep_for(100ms);
        }
    });
    // length was changed to 5 by the call above and must be set again. The pieces of 3, 4 and 3
    // bytes are sent 100 ms apart, so the call has to gather them over several arrivals to reach
    // 10.
    length = 10;
    EXPECT_EQ(service.RecvTimed(pair.accepted, buffer, length, MSG_WAITALL), 1);
    writer.join();
    EXPECT_EQ(length, 10);
    EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
}

TEST_F(SocketPrimitives, RecvTimedExactFailsWhenThePeerClosesEarly) {
    Put(pair.connected, "abc");
    // Closing only the sending direction lets the 3 bytes arrive, followed by end of stream. With
    // 3 of 10 bytes an exact receive has to fail instead of reporting a short length.
    shutdown(pair.connected, SHUT_WR);
    char buffer[16];
    int length = 10;
    EXPECT_EQ(service.RecvTimed(pair.accepted, buffer, length, MSG_WAITALL), 0);
}

TEST_F(SocketPrimitives, RecvTimedGivesUpAfterTheIdleTimeOut) {
    SetIdleTimeoutSeconds(1);
    char buffer[16];
    // Both modes must respect the same limit. The peer stays connected and silent, so neither data
    // nor a close can end the wait before the full second.
    for (int flags : {0, static_cast<int>(MSG_WAITALL)}) {
        int length = 4;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(service.RecvTimed(pair.accepted, buffer, length, flags), 0);
        EXPECT_GE(ElapsedMs(start), 1000);
    }
}

// Every wait of a primitive ends soon after the service stops, with failure.
struct StopCase {
    const char* name;
    std::function<int(PrimitiveService&, int)> call;
};

class PrimitivesEndWhenTheServiceStops : public SocketPrimitives,
                                         public ::testing::WithParamInterface<StopCase> {};

TEST_P(PrimitivesEndWhenTheServiceStops, WithinAboutASecond) {
    // With a timeout of 0 the idle limit does not end the wait, so a return after the stop is due
    // to the stop.
    SetIdleTimeoutSeconds(0);
    // -1 is neither success nor failure, so it shows that the call has not returned yet. The value
    // is atomic because the calling thread writes it while the test reads it.
    std::atomic<int> result{-1};
    std::thread call([&] { result = GetParam().call(service, pair.accepted); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(result.load(), -1) << "returned before the stop";
    auto stopped = std::chrono::steady_clock::now();
    service.SetRunning(false);
    call.join();
    EXPECT_LT(ElapsedMs(stopped), 2500);
    EXPECT_EQ(result.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, PrimitivesEndWhenTheServiceStops,
                         ::testing::Values(StopCase{"RecvTimed",
                                                    [](PrimitiveService& s, int fd) {
                                                        char b[8];
                                                        int n = sizeof b;
                                                        return s.RecvTimed(fd, b, n, 0);
                                                    }},
                                           StopCase{"RecvTimedExact",
                                                    [](PrimitiveService& s, int fd) {
                                                        char b[8];
                                                        int n = sizeof b;
                                                        return s.RecvTimed(fd, b, n, MSG_WAITALL);
                                                    }},
                                           StopCase{"ReadLine",
                                                    [](PrimitiveService& s, int fd) {
                                                        char b[64];
                                                        int n = sizeof b;
                                                        return s.ReadLine(fd, b, n);
                                                    }},
                                           StopCase{"SendAllToAPeerThatDoesNotRead",
                                                    [](PrimitiveService& s, int fd) {
                                                        // 64 MiB is far more than the socket buffers take
                                                        // while nobody reads, so SendAll is stuck waiting
                                                        // for room when the service stops.
                                                        std::vector<char> big(64 << 20, 'x');
                                                        return s.SendAll(fd, big.data(),
                                                                         static_cast<int>(big.size()));
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

// One TCP urgent byte, alone or inside a line: every receive stays bounded (the byte is read
// inline, where it was sent) and ends at its limit or at the service stop.
void PutUrgent(int fd, char byte) { ASSERT_EQ(send(fd, &byte, 1, MSG_OOB | MSG_NOSIGNAL), 1); }

// kStop turns the idle limit off and clears the running flag after 300 ms; kLimit leaves the
// service running and uses short limits, 1 s idle and 500 ms line silence.
enum class Ending { kStop, kLimit };

struct UrgentCase {
    const char* name;
    std::string before, after;  // ordinary bytes sent around the urgent byte '!'
    Ending ending;
    // The call, and what it must give: result and received text.
    std::function<int(PrimitiveService&, int, std::string&)> call;
    int result;
    std::string text;
};

int RecvOnce(PrimitiveService& s, int fd, std::string& text) {
    char b[16];
    int n = sizeof b;
    int result = s.RecvTimed(fd, b, n, 0);
    // On failure the buffer may hold nothing useful, so the text is emptied rather than filled
    // from it.
    text.assign(b, result ? static_cast<std::size_t>(n) : 0);
    return result;
}
// The urgent byte counts as one of the four, so a case succeeds only when three ordinary bytes
// surround it.
int RecvExact4(PrimitiveService& s, int fd, std::string& text) {
    char b[4];
    int n = sizeof b;
    int result = s.RecvTimed(fd, b, n, MSG_WAITALL);
    text.assign(b, result ? sizeof b : 0);
    return result;
}
// The text is taken whatever the result is, which relies on ReadLine ending the buffer with a NUL
// on failure as well.
int ReadOneLine(PrimitiveService& s, int fd, std::string& text) {
    char b[64];
    int n = sizeof b;
    int result = s.ReadLine(fd, b, n);
    text = b;
    return result;
}

class UrgentData : public SocketPrimitives, public ::testing::WithParamInterface<UrgentCase> {};

TEST_P(UrgentData, ReceiveStaysBoundedAndReadsTheByteInline) {
    const UrgentCase& c = GetParam();
    SetIdleTimeoutSeconds(c.ending == Ending::kLimit ? 1 : 0);
    SetReadLineSilenceForTests(c.ending == Ending::kLimit ? 500 : 60000);
    if (!c.before.empty()) Put(pair.connected, c.before);
    PutUrgent(pair.connected, '!');
    if (!c.after.empty()) Put(pair.connected, c.after);
    std::thread stopper;
    if (c.ending == Ending::kStop) {
        stopper = std::thread([&] {
            std::this_thread::sleep_for(300ms);
            service.SetRunning(false);
        });
    }
    int result = -1;
    std::string text;
    // The last function is the way out for a call that hangs: a complete line followed by a
    // shutdown gives a blocked receive something to return on, so the test can fail instead of
    // standing still.
    bool returned = testing_support::ReturnsWithin(
        10s, [&] { result = c.call(service, pair.accepted, text); },
        [&] {
            Put(pair.connected, "unstick\r\n");
            shutdown(pair.connected, SHUT_RDWR);
        });
    // The join has to come before the ASSERT, which returns from the test when it fails;
    // destroying a thread that is still joinable would terminate the whole process.
    if (stopper.joinable()) stopper.join();
    ASSERT_TRUE(returned) << "the receive blocked on the urgent byte";
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, UrgentData,
    ::testing::Values(UrgentCase{"RecvTimedGetsTheByte", "", "", Ending::kStop, RecvOnce, 1, "!"},
                      UrgentCase{"RecvTimedExactStop", "", "", Ending::kStop, RecvExact4, 0, ""},
                      UrgentCase{"RecvTimedExactIdle", "", "", Ending::kLimit, RecvExact4, 0, ""},
                      UrgentCase{"RecvTimedExactInOrder", "ab", "c", Ending::kStop, RecvExact4, 1, "ab!c"},
                      UrgentCase{"ReadLineStop", "", "", Ending::kStop, ReadOneLine, 1, "!"},
                      UrgentCase{"ReadLineSilence", "", "", Ending::kLimit, ReadOneLine, 1, "!"},
                      UrgentCase{"ReadLineInsideALine", "ab", "cd\r\n", Ending::kStop, ReadOneLine, 1, "ab!cd\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocketPrimitives, SendAllDeliversEveryByteInOrder) {
    std::string data(3 * 1024 * 1024 + 17, '\0');
    // i * 31 alone repeats every 256 bytes, which would make all 4096-byte blocks equal. Adding i
    // / 4096 shifts each block by one against its neighbour, so swapped, lost or repeated blocks
    // show up. The extra 17 bytes keep the size off any block boundary.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 4096);
    std::string got;
    // The reader must run alongside SendAll, since a peer that does not read would leave the
    // sender waiting for room.
    std::thread reader([&] {
        char chunk[65536];
        while (got.size() < data.size()) {
            ssize_t n = recv(pair.connected, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
    });
    EXPECT_EQ(service.SendAll(pair.accepted, data.data(), static_cast<int>(data.size())), 1);
    reader.join();
    // A plain comparison keeps a failure from printing two strings of 3 MiB each.
    EXPECT_TRUE(got == data);
    // Nothing to send counts as success, even with a null pointer.
    EXPECT_EQ(service.SendAll(pair.accepted, nullptr, 0), 1);
}

TEST_F(SocketPrimitives, SendToAClosedPeerFailsWithoutSignal) {
    close(pair.connected);
    // The descriptor is closed already, and its number may be given out again, so the pair must
    // not keep it.
    pair.connected = -1;
    std::this_thread::sleep_for(20ms);
    std::vector<char> data(256 * 1024, 'z');
    // The first send may still be accepted by the kernel; the reset shows on a later one.
    int result = 1;
    // Reaching the check at all is part of the test: a SIGPIPE raised by one of these sends would
    // by default end the process.
    for (int i = 0; i < 20 && result == 1; ++i) {
        result = service.SendAll(pair.accepted, data.data(), static_cast<int>(data.size()));
    }
    EXPECT_EQ(result, 0);
}

TEST_F(SocketPrimitives, SendToAPeerThatStopsReadingEndsAtTheIdleTimeOut) {
    SetIdleTimeoutSeconds(1);
    std::vector<char> big(64 << 20, 'x');
    auto start = std::chrono::steady_clock::now();
    // The service keeps running and the peer stays open, so only the idle limit of 1 s can end
    // this send. The upper bound of 5 s allows for the time spent filling the buffers first.
    EXPECT_EQ(service.SendAll(pair.accepted, big.data(), static_cast<int>(big.size())), 0);
    EXPECT_GE(ElapsedMs(start), 1000);
    EXPECT_LT(ElapsedMs(start), 5000);
}

TEST_F(SocketPrimitives, CaptureRestartsOnceItPassesItsLimit) {
    TempDir logs;
    SetLogFolder(logs.Path());
    SetBugTraceEnabled(true);
    // The peer has to be read all the time, or the blocks sent below would fill the socket and the
    // sends would wait.
    std::thread drain([&] { DrainUntilClosed(pair.connected); });
    const std::string path = logs.File("log.dat");
    constexpr int kBlock = 4096;
    constexpr int kBlocks = 70;
    for (int i = 0; i < kBlocks; ++i) {
        // Each block repeats one letter derived from its number, so the file's first and last byte
        // tell which blocks it holds: block 65 gives 'P' and block 69 gives 'T'.
        std::string block(kBlock, static_cast<char>('A' + i % 50));
        ASSERT_EQ(service.SendBlock(pair.accepted, block.data(), kBlock), 1);
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // The size is compared before a block is written, not after, so the file may exceed 262144
        // by one block and reach 266240 bytes.
        ASSERT_LE(info.st_size, 262144 + kBlock) << "after block " << i;
        // The capture holds traffic, so only the owner may read or write it.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // 64 blocks make 256 KiB, the 65th passes it, the 66th finds it over the limit and starts anew.
    std::string content = TempDir::ReadFile(path);
    ASSERT_EQ(content.size(), 5u * kBlock);
    EXPECT_EQ(content.front(), static_cast<char>('A' + 65 % 50));
    EXPECT_EQ(content.back(), static_cast<char>('A' + 69 % 50));

    // A large SendAll is recorded in pieces, so the limit holds for it as well.
    std::vector<char> big(1 << 20, 'q');
    ASSERT_EQ(service.SendAll(pair.accepted, big.data(), static_cast<int>(big.size())), 1);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_LE(info.st_size, 262144 + kBlock);
    // The shutdown gives the draining thread its end of stream; without it the join would wait
    // forever.
    shutdown(pair.accepted, SHUT_WR);
    drain.join();
}

TEST(ResolveIpv4Address, TakesDottedFormsAsTheyAreAndResolvesNames) {
    struct Case {
        const char* host;
        bool found;
        const char* address;
    };
    const Case cases[] = {
        {"127.0.0.1", true, "127.0.0.1"},
        {"127.1", true, "127.0.0.1"},  // a short form inet_aton takes
        {"10.1.2.3", true, "10.1.2.3"},
        {"localhost", true, "127.0.0.1"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        // The address starts out as zero and is compared only where a result is expected, so a
        // failed lookup is judged by its return value alone.
        in_addr address{};
        EXPECT_EQ(ResolveIpv4Address(c.host, address), c.found) << c.host;
        if (c.found) EXPECT_STREQ(::inet_ntoa(address), c.address) << c.host;
    }
}

}  // namespace
