// The hand-over of log lines from the channel's reader to the window: bounded however far the
// window falls behind, in order, and silent once its owner is gone.
#include "console/log_line_relay.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>
#include <vector>

namespace {

int gArgc = 1;
char gName[] = "log_line_relay_test";
char* gArgv[] = {gName, nullptr};

}  // namespace

TEST(LogLineRelay, AFloodWhileTheWindowIsBusyKeepsOnlyTheNewestLines) {
    QCoreApplication app(gArgc, gArgv);
    std::vector<QString> shown;
    LogLineRelay relay([&](const QString& line) { shown.push_back(line); });
    // The reader thread pushes far more than the relay holds while the window takes none.
    const std::size_t total = LogLineRelay::kMaxPendingLines * 5 + 7;
    std::thread reader([&] {
        for (std::size_t i = 0; i < total; ++i) relay.Push("line " + std::to_string(i));
    });
    reader.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(shown.size(), LogLineRelay::kMaxPendingLines);
    EXPECT_EQ(relay.Dropped(), total - LogLineRelay::kMaxPendingLines);
    EXPECT_EQ(shown.front(), QString("line %1").arg(total - LogLineRelay::kMaxPendingLines));
    EXPECT_EQ(shown.back(), QString("line %1").arg(total - 1));

    // Lines that come while the window keeps up are all shown, in order.
    shown.clear();
    for (int i = 0; i < 3; ++i) {
        relay.Push("more " + std::to_string(i));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(shown, (std::vector<QString>{"more 0", "more 1", "more 2"}));
}

TEST(LogLineRelay, AHandOverQueuedBeforeTheOwnerWentDeliversNothing) {
    QCoreApplication app(gArgc, gArgv);
    int shown = 0;
    {
        LogLineRelay relay([&](const QString&) { ++shown; });
        relay.Push("late");
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 0);
}
