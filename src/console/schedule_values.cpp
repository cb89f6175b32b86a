// Day texts, masks, defaults and field texts of the schedule and filter editors.
#include "console/schedule_values.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "config/fixed_text.h"

namespace {

// Converts between what the account records store and what the schedule and filter editors show. A
// day text such as "09:00-12:00+13:00-17:00" is split into periods and tested against each hour
// box, and runs of checked boxes are written back in the same form. Masks are translated through
// the kApplyToBoxes table in both directions. The remaining functions supply default records, cut
// UTF-8 text to fixed fields and rewrite file dialog filters; none of them keeps state between
// calls.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "%02d:00" of an hour from 0 to 24.
std::string HourText(int hour) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:00", hour);
    return text;
}

// Both views point into the text given to SplitPeriods, so a Period must not outlive it.
struct Period {
    std::string_view start, end;
};

std::vector<Period> SplitPeriods(std::string_view text) {
    std::vector<Period> periods;
    while (true) {
        std::size_t plus = text.find('+');
        // Without a further "+" this takes the rest of the text, and the loop ends after it.
        std::string_view period = text.substr(0, plus);
        if (std::size_t dash = period.find('-'); dash != std::string_view::npos)
            periods.push_back({TrimBlanks(period.substr(0, dash)), TrimBlanks(period.substr(dash + 1))});
        if (plus == std::string_view::npos) return periods;
        text.remove_prefix(plus + 1);
    }
}

}  // namespace

HourBoxes HourBoxesFromDayText(std::string_view dayText) {
    const std::vector<Period> periods = SplitPeriods(dayText);
    HourBoxes boxes{};
    for (int h = 1; h <= kHourBoxCount; ++h) {
        const std::string from = HourText(h - 1), to = HourText(h);
        for (const Period& p : periods) {
            // One period must cover the whole hour: "08:30-10:00" checks only the box for 09:00 to
            // 10:00, and two halves that meet at 08:30 do not add up to a checked box.
            if (p.start <= from && p.end >= to) {
                boxes[static_cast<std::size_t>(h - 1)] = true;
                break;
            }
        }
    }
    return boxes;
}

std::string DayTextFromHourBoxes(const HourBoxes& boxes) {
    std::string text;
    int runStart = -1;
    // Runs one step past the last box, which counts as unchecked, so a run reaching midnight is
    // closed too: boxes 22 and 23 give "22:00-24:00".
    for (int h = 0; h <= kHourBoxCount; ++h) {
        const bool checked = h < kHourBoxCount && boxes[static_cast<std::size_t>(h)];
        if (checked && runStart < 0) runStart = h;
        if (!checked && runStart >= 0) {
            if (!text.empty()) text += '+';
            text += HourText(runStart) + "-" + HourText(h);
            runStart = -1;
        }
    }
    return text.empty() ? kNothingPermitted : text;
}

ApplyToChecks ApplyToChecksFromMask(uint32_t mask) {
    ApplyToChecks checks{};
    for (std::size_t i = 0; i < kApplyToBoxes.size(); ++i) checks[i] = (mask & kApplyToBoxes[i].bit) != 0;
    return checks;
}

uint32_t MaskFromApplyToChecks(const ApplyToChecks& checks) {
    // Built from zero, so bits without a box are lost: the default mask 0xFFFFFFFF checks all six
    // boxes and comes back as 238.
    uint32_t mask = 0;
    for (std::size_t i = 0; i < kApplyToBoxes.size(); ++i)
        if (checks[i]) mask |= kApplyToBoxes[i].bit;
    return mask;
}

TimeSchedule DefaultTimeSchedule() {
    TimeSchedule schedule;
    for (int d = 0; d < 7; ++d) {
        CopyText(schedule.Ranges[d], kWholeDay);
        schedule.Mask[d] = 0xFFFFFFFFu;
    }
    return schedule;
}

WebFilterRecord DefaultWebFilter() {
    WebFilterRecord filter;
    filter.EnableSiteFilter = 1;
    filter.SiteFilterModel = 1;
    filter.EnableURLFilter = 0;
    filter.EnableContentFilter = 0;
    return filter;
}

std::size_t Utf8PrefixLength(std::string_view utf8, std::size_t limit) {
    if (utf8.size() <= limit) return utf8.size();
    // The text is longer than limit here, so utf8[n] is a valid read. For "aé" (3 bytes) and limit
    // 2, byte 2 is a continuation byte and byte 1 a lead byte, so the result is 1.
    std::size_t n = limit;
    // Back off over continuation bytes to the lead byte of the character that does not fit.
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    return n;
}

void StoreFieldText(char* field, std::size_t capacity, std::string_view utf8) {
    // Without this, capacity - 1 would wrap round to a huge limit.
    if (capacity == 0) return;
    if (std::size_t nul = utf8.find('\0'); nul != std::string_view::npos) utf8 = utf8.substr(0, nul);
    CopyText(field, capacity, utf8.substr(0, Utf8PrefixLength(utf8, capacity - 1)));
}

std::string FileDialogFilter(std::string_view pairs) {
    std::string out;
    while (!pairs.empty()) {
        std::size_t bar = pairs.find('|');
        std::string_view text = pairs.substr(0, bar);
        // The closing "||" leaves an empty text, which ends the list: "Text|*.txt|All|*.*||"
        // becomes "Text (*.txt);;All (*.*)".
        if (text.empty()) break;
        pairs = bar == std::string_view::npos ? std::string_view() : pairs.substr(bar + 1);
        bar = pairs.find('|');
        std::string_view patterns = pairs.substr(0, bar);
        pairs = bar == std::string_view::npos ? std::string_view() : pairs.substr(bar + 1);
        if (!out.empty()) out += ";;";
        out += text;
        // A text that already ends with its patterns in brackets, "Filter File(*.txt)", is kept
        // as it is; Qt reads the patterns from the last brackets.
        if (text.back() != ')') out += " (" + std::string(patterns) + ")";
    }
    return out;
}
