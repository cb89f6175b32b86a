// The weekly time schedule test. Times are compared as text ("08:00" <= "09:30"), both ends
// inclusive, exactly as the schedule editor writes them; a one-digit hour therefore compares
// as text too.
#include "accounts/schedule.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t kMaxPeriod = 260;

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool PeriodAllows(std::string_view period, std::string_view now) {
    period = TrimBlanks(period.substr(0, kMaxPeriod));
    std::size_t dash = period.find('-');
    if (dash == std::string_view::npos) return false;  // no end: never matches
    // Both times are trimmed: "08:00 - 12:00" starts at "08:00", not at "08:00 ".
    std::string_view start = TrimBlanks(period.substr(0, dash));
    std::string_view end = TrimBlanks(period.substr(dash + 1));
    if (end.empty()) return false;
    return start <= now && now <= end;
}

}  // namespace

bool ScheduleAllows(const TimeSchedule& schedule, int kind, const std::tm& now) {
    int day = now.tm_wday;
    if (day < 0 || day > 6) day = 0;
    if ((schedule.Mask[day] & static_cast<uint32_t>(kind)) == 0) return true;

    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d", now.tm_hour, now.tm_min);
    std::string_view current(clock);

    const char* ranges = schedule.Ranges[day];
    std::string_view text(ranges, ::strnlen(ranges, sizeof schedule.Ranges[day]));
    while (true) {
        std::size_t plus = text.find('+');
        if (PeriodAllows(text.substr(0, plus), current)) return true;
        if (plus == std::string_view::npos) return false;
        text.remove_prefix(plus + 1);
    }
}
