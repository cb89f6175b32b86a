// The request log: the line, the picture filter, the line-count header and its limit, and the
// daily or single file.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account_manager.h"
#include "config/runtime_mirrors.h"
#include "config/settings.h"
#include "platform/program_dir.h"
#include "runtime/listening_service.h"
#include "support/test_support.h"

namespace {

using testing_support::SocketPair;
using testing_support::TempDir;

// Writes requests through AccountManager::WriteRequestLog into a temporary folder and reads the
// file back to check it. The fixture saves the process-wide settings and program directory, points
// the log at its own folder and puts everything back afterwards. Log() sends one request for a
// hand-filled slot, File() returns the raw text, and Lines() drops the count header and splits the
// rest. Tests change gSettings between calls, and the next write follows the new values. Only the
// test that looks up a user name by session needs a service and a real socket pair.
class LogTestService : public ListeningService {
  public:
    // The service is never started, so its running flag is raised by hand and lowered again in the
    // destructor.
    LogTestService() { running.store(1); }
    ~LogTestService() override { running.store(0); }
    void HandleConnection(JobSlot&) override {}
    int ServiceKind() const override { return kKindWww; }
};

// "[YYYY-MM-DD HH:MM:SS] " at the start of line.
bool IsTimeStamp(const std::string& line) {
    // Each 'd' stands for one digit and the other characters must match exactly. The shape is 22
    // characters long with its closing blank, which is why the tests cut lines at 22. Only the
    // form is checked, so a month of 99 would pass.
    const std::string shape = "[dddd-dd-dd dd:dd:dd] ";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        bool ok = shape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

class RequestLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedDir_ = ProgramDirectory();
        // TearDown restores these by position, so both lists must keep the same order.
        saved_ = {gSettings.SaveLogs, gSettings.RequestURL, gSettings.PicInfo, gSettings.MaxLine,
                  gSettings.NewLogDaily};
        SetProgramDirectory(dir_.Path());
        folder_ = dir_.File("logs/requests");  // missing: the log creates it
        SetLogFolder(folder_);
        gSettings.SaveLogs = 1;
        gSettings.RequestURL = 1;
        gSettings.PicInfo = 0;
        gSettings.MaxLine = 10000;
        gSettings.NewLogDaily = 0;
        // The slot has an address but no socket or session, which is enough for a log line. The
        // port does not appear in the expected lines.
        slot_.state.store(kSlotRunning);
        slot_.clientAddress.sin_family = AF_INET;
        slot_.clientAddress.sin_port = htons(40000);
        slot_.clientAddress.sin_addr.s_addr = inet_addr("192.168.7.9");
    }
    // GoogleTest runs this even after a failed ASSERT in the test body, so the changed globals do
    // not leak into later tests.
    void TearDown() override {
        SetLogFolder("");
        SetProgramDirectory(savedDir_);
        gSettings.SaveLogs = saved_[0];
        gSettings.RequestURL = saved_[1];
        gSettings.PicInfo = saved_[2];
        gSettings.MaxLine = saved_[3];
        gSettings.NewLogDaily = saved_[4];
    }

    // The content comes first here, unlike in WriteRequestLog, so that tests can leave out the
    // user and the protocol.
    void Log(const char* content, const char* user = "alice", const char* protocol = "HTTP") {
        manager_.WriteRequestLog(slot_, user, protocol, content);
    }
    std::string File(const std::string& name = "log.txt") { return TempDir::ReadFile(folder_ + "/" + name); }
    // The lines after the header, without their "\r\n".
    std::vector<std::string> Lines(const std::string& name = "log.txt") {
        std::string text = File(name);
        std::vector<std::string> lines;
        // The header is eight digits and "\r\n", ten bytes. A shorter or empty file gives no
        // lines.
        std::size_t at = text.size() >= 10 ? 10 : text.size();
        while (at < text.size()) {
            std::size_t end = text.find("\r\n", at);
            // A last line without its end is taken whole. For "00000001\r\nab\r\n", at is 10 and
            // end is 12, so "ab" is stored, and at becomes 14, the size, which ends the loop.
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }

    // Declared first and so destroyed last: the folder outlives the manager that writes into it.
    TempDir dir_;
    std::string savedDir_;
    std::string folder_;
    std::vector<int> saved_;
    AccountManager manager_;
    JobSlot slot_;
};

TEST_F(RequestLogTest, TheLineAndItsHeader) {
    Log("http://a.test/index.html");
    std::string text = File();
    // The substr calls below need these ten bytes; on an empty text, size() - 2 would wrap around
    // and throw.
    ASSERT_GE(text.size(), 10u);
    EXPECT_EQ(text.substr(0, 10), "00000001\r\n");
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_TRUE(IsTimeStamp(Lines()[0])) << Lines()[0];
    EXPECT_EQ(Lines()[0].substr(22), "192.168.7.9 alice HTTP http://a.test/index.html");
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");

    gSettings.RequestURL = 0;  // the line ends with the protocol word and one blank
    Log("http://a.test/secret", "bob", "SOCKS5");
    ASSERT_EQ(Lines().size(), 2u);
    EXPECT_EQ(Lines()[1].substr(22), "192.168.7.9 bob SOCKS5 ");
    EXPECT_EQ(File().substr(0, 10), "00000002\r\n");
}

// Whatever a client put into a name, a protocol word or a target, each request stays one line.
TEST_F(RequestLogTest, ControlCharactersNeverReachTheFile) {
    struct Case {
        std::string user, protocol, content, expected;
    };
    // The explicit length keeps the NUL and the "b"; without it the string would already end at
    // "a".
    const std::string nul("a\0b", 3);
    const Case cases[] = {
        {"alice", "SOCKS4", "evil.test\r\n[2001-01-01 00:00:00] 10.0.0.1 admin HTTP x", 
         "192.168.7.9 alice SOCKS4 evil.test??[2001-01-01 00:00:00] 10.0.0.1 admin HTTP x"},
        {"bo\nb", "HTTP", "http://a.test/", "192.168.7.9 bo?b HTTP http://a.test/"},
        {"alice", "MM\tS", "x\x01\x1f\x7fy", "192.168.7.9 alice MM?S x???y"},
        {"alice", "HTTP", "caf\xc3\xa9 ~", "192.168.7.9 alice HTTP caf\xc3\xa9 ~"},  // UTF-8 stays
    };
    std::size_t count = 0;
    for (const Case& c : cases) {
        Log(c.content.c_str(), c.user.c_str(), c.protocol.c_str());
        ++count;
        // Lines() splits at "\r\n", so a line end that got through in the first case would give
        // two lines instead of one.
        ASSERT_EQ(Lines().size(), count) << c.expected;
        EXPECT_EQ(Lines().back().substr(22), c.expected);
    }
    // A NUL inside a C string ends it; the caller's text stops there.
    Log(nul.c_str());
    EXPECT_EQ(Lines().back().substr(22), "192.168.7.9 alice HTTP a");
}

// The match ignores case and is not tied to the end of the text: "p.png?x" is filtered although a
// query follows.
TEST_F(RequestLogTest, PictureFilter) {
    struct Case {
        const char* content;
        bool logged;
    } cases[] = {
        {"http://a.test/LOGO.GIF", false},
        {"http://a.test/p.jpg", false},
        {"http://a.test/p.JPEG", false},
        {"http://a.test/p.bmp", false},
        {"http://a.test/p.png?x", false},
        {"http://a.test/s.css", false},
        {"http://a.test/f.swf", false},
        {"http://a.test/app.js", false},
        {"http://a.test/page.jsp", true},
        {"http://a.test/page.JSP?x.js", true},  // ".jsp" anywhere lets ".js" pass
        {"http://a.test/index.html", true},
    };
    // All cases append to one file, so this is a running total, and a filtered request must leave
    // it unchanged.
    int expected = 0;
    for (const Case& c : cases) {
        Log(c.content);
        if (c.logged) ++expected;
        EXPECT_EQ(Lines().size(), static_cast<std::size_t>(expected)) << c.content;
    }
    gSettings.PicInfo = 1;  // pictures wanted
    Log("http://a.test/LOGO.GIF");
    EXPECT_EQ(Lines().size(), static_cast<std::size_t>(expected + 1));
    // The filter looks at the whole text, the user name too.
    gSettings.PicInfo = 0;
    Log("http://a.test/", "me.png");
    EXPECT_EQ(Lines().size(), static_cast<std::size_t>(expected + 1));
}

// The limit is compared with the lines already stored: with 0, 1 or 2 stored a request still fits,
// with 3 the fourth is dropped.
TEST_F(RequestLogTest, MaxLineTwoStoresThreeLines) {
    gSettings.MaxLine = 2;
    for (int i = 1; i <= 4; ++i) Log(("http://a.test/" + std::to_string(i)).c_str());
    EXPECT_EQ(File().substr(0, 10), "00000003\r\n");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("http://a.test/3"), std::string::npos);
}

// A header that gives no count above zero makes the log start over, and the old lines go with it.
TEST_F(RequestLogTest, DamagedOrDeletedFilesStartAgain) {
    for (const char* damaged :
         {"garbage that is not a number\r\nold line\r\n", "", "00000000\r\nstale\r\n"}) {
        dir_.Write("logs/requests/log.txt", damaged);
        Log("http://a.test/");
        EXPECT_EQ(File().substr(0, 10), "00000001\r\n") << damaged;
        ASSERT_EQ(Lines().size(), 1u) << damaged;
        EXPECT_NE(Lines()[0].find("http://a.test/"), std::string::npos);
    }
    // Without the removal this would be the second line and the header would read 00000002.
    std::remove((folder_ + "/log.txt").c_str());
    Log("http://b.test/");
    EXPECT_EQ(File().substr(0, 10), "00000001\r\n");
}

TEST_F(RequestLogTest, DailyFileAndSaveLogsSwitch) {
    gSettings.NewLogDaily = 1;
    Log("http://a.test/");
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The name takes 15 characters and a NUL, for example "log20310305.txt".
    char name[32];
    std::strftime(name, sizeof name, "log%Y%m%d.txt", &local);
    EXPECT_EQ(Lines(name).size(), 1u);
    // A missing file reads as an empty string.
    EXPECT_EQ(File("log.txt"), "");

    gSettings.SaveLogs = 0;
    Log("http://b.test/");
    EXPECT_EQ(Lines(name).size(), 1u);
}

TEST_F(RequestLogTest, UserNameFromTheSessionOrUnknown) {
    Log("http://a.test/", "");
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_NE(Lines()[0].find(" 192.168.7.9 Unknown HTTP "), std::string::npos);

    // A client admitted as "carol" (by address) is logged under that name.
    LogTestService service;
    SocketPair pair;
    Account carol;
    std::strcpy(carol.UserName, "carol");
    carol.EnableIPAddress = 1;
    carol.IPAddressLow = carol.IPAddressHigh = htonl(INADDR_LOOPBACK);
    manager_.AuthModel = 1;
    manager_.SetAccounts({carol});
    JobSlot slot;
    slot.state.store(kSlotRunning);
    slot.socket.store(pair.accepted);
    socklen_t length = sizeof slot.clientAddress;
    // Fills in the peer's loopback address, by which carol's account is found.
    getpeername(pair.accepted, reinterpret_cast<sockaddr*>(&slot.clientAddress), &length);
    slot.service = &service;
    ASSERT_EQ(manager_.Admit(nullptr, nullptr, slot, 0), 1);
    manager_.WriteRequestLog(slot, "", "HTTP", "http://c.test/");
    // Ended while slot and service still exist; both are locals, and manager_ outlives them.
    manager_.EndSession(slot);
    ASSERT_EQ(Lines().size(), 2u);
    EXPECT_NE(Lines()[1].find(" 127.0.0.1 carol HTTP http://c.test/"), std::string::npos);
}

TEST_F(RequestLogTest, ConcurrentWritersKeepCountAndLinesTogether) {
    std::vector<std::thread> threads;
    // Each thread gets its own copy of t, since the loop goes on changing it. Eight threads with
    // 50 requests make 400 lines, far below MaxLine. A lost header update would show a smaller
    // count, and mixed writes a line that does not begin with "[".
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i)
                Log(("http://t" + std::to_string(t) + ".test/" + std::to_string(i)).c_str());
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(File().substr(0, 10), "00000400\r\n");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 400u);
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("[", 0), 0u);
}

TEST_F(RequestLogTest, OverLongContentIsCut) {
    std::string content(20000, 'x');
    Log(content.c_str());
    ASSERT_EQ(Lines().size(), 1u);
    // An upper bound only: 4096 bytes of text after the 22 of the time stamp.
    EXPECT_LE(Lines()[0].size(), 4096u + 22u);
}

}  // namespace
