// "Flow Stats": the engine writes today's traffic file, then the desktop opens it.
#include "console/flow_stats.h"

#include <QApplication>
#include <ctime>

#include "config/settings.h"
#include "console/engine_link.h"
#include "console/log_actions.h"
#include "host/channel_messages.h"
#include "platform/open_document.h"

void OpenFlowStats(EngineLink* link) {
    if (!link) {
        QApplication::beep();
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &today);
    const std::string path = TrafficFilePath(gSettings.LogPath, date);
    const bool posted = link->Post([link, path] {
        link->Request(kSaveTrafficFile, {}, false);
        // The engine answers in order: once this query is answered the file is written. An
        // engine that does not know the command ignores it, and the last file written opens.
        link->Request(kSessionCount);
        OpenDocument(path);
    });
    if (!posted) QApplication::beep();
}
