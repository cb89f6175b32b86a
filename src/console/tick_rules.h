// The rules of the main window's one-second tick, apart from any widget: the chart values, the
// idle disconnect of the dial-up line, the scheduled power-off and the tray animation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The connections series: 0 without sessions; sessions x 100 / maximum (at least 1) with a
// positive maximum; nothing (the series keeps its value) when the maximum is 0 or less.
std::optional<uint32_t> ConnectionsValue(int sessions, int maximum);
// The bandwidth series for the bytes moved since the previous tick: bytes x 100 / maximum + 1
// (unsigned), 0 without bytes; nothing when the maximum is 0.
std::optional<uint32_t> BandwidthValue(uint32_t bytes, long maximum);

// What the idle disconnect decided in one tick.
enum class IdleAction { kNone, kHangUp, kHangUpAndPowerOff };

// The last-activity time of the idle disconnect (millisecond tick, wrapping like a 32-bit
// tick count).
class IdleDisconnect {
public:
    // now: the tick of this second; lineUp: whether a dial-up connection is up (only asked for
    // when autoDisconnect is on and there are no sessions).
    IdleAction Tick(uint32_t now, int sessions, bool autoDisconnect, bool lineUp, int idleMinutes,
                    bool powerOffWhenIdle);
    // Whether Tick will need to know if the line is up.
    static bool NeedsLineState(int sessions, bool autoDisconnect) { return sessions <= 0 && autoDisconnect; }

private:
    std::optional<uint32_t> lastActivity_;
};

// Whether the scheduled power-off is due at hour:minute: "%02d:%02d" equals the stored Time.
bool PowerOffDue(bool enabled, const std::string& time, int hour, int minute);
// " %02d:%02d:%02d"
std::string ClockText(int hour, int minute, int second);
// "%d/%d"
std::string CountsText(int sessions, int users);
// The tray animation: 0 -> 1 -> 2 -> 0.
inline int NextTrayIcon(int index) { return (index + 1) % 3; }
