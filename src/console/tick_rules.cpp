// The tick's rules.
#include "console/tick_rules.h"

#include <cstdio>

// Turns the counters of one tick into chart values, power decisions and short texts. Everything
// here depends on its arguments alone, except IdleDisconnect, which remembers the time of the last
// activity between ticks. One instance must therefore be kept across the ticks of a line.
std::optional<uint32_t> ConnectionsValue(int sessions, int maximum) {
    if (sessions < 1) return 0u;
    if (maximum <= 0) return std::nullopt;
    // Widened before multiplying so the product cannot overflow an int. 1 session of 300 truncates
    // to 0 and is raised to 1, which keeps it apart from no sessions.
    const long long value = static_cast<long long>(sessions) * 100 / maximum;
    return static_cast<uint32_t>(value < 1 ? 1 : value);
}

std::optional<uint32_t> BandwidthValue(uint32_t bytes, long maximum) {
    if (maximum == 0) return std::nullopt;
    if (bytes == 0) return 0u;
    // Unsigned as the chart's values are: a negative maximum becomes a huge divisor.
    const uint32_t divisor = static_cast<uint32_t>(maximum);
    return static_cast<uint32_t>(static_cast<uint64_t>(bytes) * 100 / divisor + 1);
}

IdleAction IdleDisconnect::Tick(uint32_t now, int sessions, bool autoDisconnect, bool lineUp,
                                int idleMinutes, bool powerOffWhenIdle) {
    if (!lastActivity_) lastActivity_ = now;
    if (sessions > 0 || !autoDisconnect || !lineUp) {
        // With autoDisconnect off and no sessions the old time stays, so idle time passed
        // meanwhile counts once it is switched on.
        if (sessions > 0 || (autoDisconnect && !lineUp)) lastActivity_ = now;
        return IdleAction::kNone;
    }
    const uint32_t limit = static_cast<uint32_t>(idleMinutes) * 60u * 1000u;
    // The unsigned difference survives the wrap of the tick: from 0xFFFFFF00 to 0x100 gives 512
    // ms.
    if (static_cast<uint32_t>(now - *lastActivity_) <= limit) return IdleAction::kNone;
    // Starts a new period, so the next hang-up needs another full limit.
    lastActivity_ = now;
    return powerOffWhenIdle ? IdleAction::kHangUpAndPowerOff : IdleAction::kHangUp;
}

bool PowerOffDue(bool enabled, const std::string& time, int hour, int minute) {
    if (!enabled) return false;
    char now[16];
    std::snprintf(now, sizeof now, "%02d:%02d", hour, minute);
    return time == now;
}

std::string ClockText(int hour, int minute, int second) {
    char text[16];
    std::snprintf(text, sizeof text, " %02d:%02d:%02d", hour, minute, second);
    return text;
}

std::string CountsText(int sessions, int users) { return std::to_string(sessions) + "/" + std::to_string(users); }
