// The values of the Time Schedule, Time Table and Web Filter dialogs apart from their widgets:
// day texts to and from the 24 hour boxes, the "Apply To:" masks, the records' defaults and
// their texts cut to the record fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "accounts/account.h"

inline constexpr int kHourBoxCount = 24;
// [h - 1] is the box labelled "%02d:00" of h: the hour from h - 1 to h.
using HourBoxes = std::array<bool, kHourBoxCount>;

inline constexpr const char* kWholeDay = "00:00-24:00";
inline constexpr const char* kNothingPermitted = "00:00-00:00";

struct ApplyToBox {
    const char* english;
    uint32_t bit;
};
// The "Apply To:" boxes in their order in the dialog. Remote Dial-up (16) has none, so a mask
// saved here never carries it.
inline constexpr std::array<ApplyToBox, 6> kApplyToBoxes{
    {{"Web", 2}, {"Mail", 4}, {"FTP", 32}, {"Telnet", 8}, {"SOCKS", 64}, {"Others", 128}}};
using ApplyToChecks = std::array<bool, kApplyToBoxes.size()>;

// A box is checked when some period of the day text covers its whole hour. Periods are split at
// "+", each at its first "-"; one without "-" is ignored. Blanks around a time are tolerated, as
// the schedule test itself tolerates them; the times are then compared as text.
HourBoxes HourBoxesFromDayText(std::string_view dayText);
// Each run of checked boxes is one period, the periods joined by "+"; "00:00-00:00" for none.
std::string DayTextFromHourBoxes(const HourBoxes& boxes);

ApplyToChecks ApplyToChecksFromMask(uint32_t mask);
uint32_t MaskFromApplyToChecks(const ApplyToChecks& checks);

// Every day "00:00-24:00" with every service bit; no name.
TimeSchedule DefaultTimeSchedule();
// The site filter on with "Forbidden Sites", the URL and content filters off, texts empty.
WebFilterRecord DefaultWebFilter();

// Copies UTF-8 text into a record field (capacity bytes, NUL included), cut to the field at a
// character boundary so that a cut never leaves half a character.
void StoreFieldText(char* field, std::size_t capacity, std::string_view utf8);
template <std::size_t N>
void StoreFieldText(char (&field)[N], std::string_view utf8) {
    StoreFieldText(field, N, utf8);
}
// The longest start of utf8 that fits in limit bytes without cutting a character.
std::size_t Utf8PrefixLength(std::string_view utf8, std::size_t limit);

// An open-dialog filter written as "Text|patterns|Text|patterns||" in the form a Qt file dialog
// takes: "Text (patterns);;Text (patterns)".
std::string FileDialogFilter(std::string_view pairs);
