// The console's move of the engine to the system service and back when NTService changes.
// systemctl is a script that starts and stops the real program in -service mode.
#include "host/console_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "config/profile_file.h"
#include "config/settings.h"
#include "host/console_ui.h"
#include "host/service_mode.h"
#include "platform/program_dir.h"
#include "support/test_support.h"

namespace {

// Stands in for the user interface: login succeeds at once and notices are collected, one per
// line, so that the test can print them on a failure and require at the end that there were none.
class QuietUi : public ConsoleUi {
  public:
    bool RequireLogin() override { return true; }
    int Run() override { return 0; }
    void RequestClose() override {}
    void ShowNotice(const std::string& text) override { notices += text + "\n"; }
    std::string notices;
};

// Keeps everything the session touches inside one temporary directory: settings, runtime sockets,
// unit files and the systemctl it calls. The program directory and environment are process-wide,
// so TearDown has to put them back for the tests that follow.
class ConsoleSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = ProgramDirectory();
        SetProgramDirectory(home_.Path());
        home_.Write("Qorvane.ini",
                    "[System]\r\nNTService=0\r\nStartHttp=0\r\nStartSocks=0\r\nStartMap=0\r\nStartDNS=-1\r\n"
                    "AutoDetect=0\r\n");
        const std::string run = home_.File("run");
        ::mkdir(run.c_str(), 0700);
        // Each call is logged by its arguments. "start" runs the program in the background, notes
        // its process id and waits for the socket, at most 200 * 0.05 = 10 seconds, so the caller
        // can connect on return. "stop" returns only after the process has ended, then removes the
        // pid file. Other verbs are just logged.
        home_.Write("systemctl",
                    "#!/bin/sh\n"
                    "echo \"$*\" >> " +
                        home_.File("calls") +
                        "\n"
                        "pidfile=" +
                        home_.File("service.pid") +
                        "\n"
                        "case \"$1\" in\n"
                        "start) QORVANE_HOME=" +
                        home_.Path() +
                        " " QORVANE_BIN_DIR
                        "/qorvane -service "
                        ">/dev/null 2>&1 &\n"
                        "  echo $! > $pidfile; i=0\n"
                        "  while [ ! -S " +
                        run +
                        "/QorvaneC2S ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done ;;\n"
                        "stop) if [ -f $pidfile ]; then pid=$(cat $pidfile); kill $pid\n"
                        "  while kill -0 $pid 2>/dev/null; do sleep 0.05; done; rm -f $pidfile; fi ;;\n"
                        "esac\n");
        ::chmod(home_.File("systemctl").c_str(), 0755);
        setenv("QORVANE_RUNTIME_DIR", run.c_str(), 1);
        // A service that another test runs as root is not this test's engine.
        setenv("QORVANE_SYSTEM_RUNTIME_DIR", (run + "/system").c_str(), 1);
        setenv("QORVANE_UNIT_DIR", home_.File("units").c_str(), 1);
        setenv("QORVANE_SYSTEMCTL", home_.File("systemctl").c_str(), 1);
        // This comes last, after the settings file and the variables are in place, so that the
        // engine is prepared against the temporary directory.
        PrepareEngine();
    }
    void TearDown() override {
        unsetenv("QORVANE_RUNTIME_DIR");
        unsetenv("QORVANE_SYSTEM_RUNTIME_DIR");
        unsetenv("QORVANE_UNIT_DIR");
        unsetenv("QORVANE_SYSTEMCTL");
        SetProgramDirectory(previous_);
    }
    // Reads the file afresh, not gSettings, so a check with it shows that the value was saved.
    std::string Ini(const char* key) {
        return ReadProfileString(home_.File("Qorvane.ini"), "System", key, "");
    }

    testing_support::TempDir home_;
    std::string previous_;
};

TEST_F(ConsoleSessionTest, EngineMovesToTheServiceAndBack) {
    QuietUi ui;
    ConsoleSession session(ui, home_.File("run"));
    ASSERT_TRUE(session.Open());
    EXPECT_FALSE(session.AcquireLock());
    ASSERT_TRUE(session.EngineHere());
    session.StartEngine();

    // The new value is set first and the old one is passed to SwitchEngineHost, which is how the
    // call can tell that the host changed.
    gSettings.NTService = 1;
    session.SwitchEngineHost(0);
    EXPECT_EQ(Ini("NTService"), "1");
    EXPECT_FALSE(session.EngineHere()) << "the console now talks to the service" << ui.notices;
    EXPECT_TRUE(session.Endpoint().IsOpen());
    std::vector<ServiceEntry> services;
    // A complete request and reply shows that an engine answers at the other end, which an open
    // connection alone would not.
    EXPECT_TRUE(session.Endpoint().RequestServiceList(services));
    EXPECT_TRUE(testing_support::TempDir::ReadFile(home_.File("units/qorvane.service")).find("Type=notify") !=
                std::string::npos);

    gSettings.NTService = 0;
    session.SwitchEngineHost(1);
    EXPECT_EQ(Ini("NTService"), "0");
    EXPECT_TRUE(session.EngineHere()) << "the console hosts the engine again" << ui.notices;
    EXPECT_TRUE(session.Endpoint().RequestServiceList(services));
    struct stat info {};
    EXPECT_NE(::stat(home_.File("units/qorvane.service").c_str(), &info), 0) << "the unit is removed";
    // The script deletes the pid file only after the process is gone, so its absence shows that
    // the stop ran to its end.
    EXPECT_NE(::stat(home_.File("service.pid").c_str(), &info), 0) << "the service was stopped";
    session.StopEngine();
    session.Close();
    session.ReleaseLock();
    // Checked after both moves and the shutdown, so a notice raised at any step fails the test.
    EXPECT_EQ(ui.notices, "");
}

}  // namespace
