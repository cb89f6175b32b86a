// The lunar calendar conversion. Each year of the table is one word: bits 15..4 tell whether
// months 1..12 have 30 days (else 29), bits 3..0 name the leap month (0: none), bit 16 whether
// the leap month has 30 days. Lunar year 1900 began on 1900-01-31.
#include "console/lunar_calendar.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace {

// Converts Gregorian dates to lunar ones and words them as text. ToLunarDate turns the date into a
// count of days since the first day the table covers, then uses up whole lunar years and after
// them whole months until the remainder falls inside one. LunarCalendarText calls it and joins the
// numbers with the names of year, month and day. All functions work on their arguments and
// constant tables alone, so no call depends on an earlier one.
constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2100;

// Indexed by year minus kFirstYear, one entry per year without gaps. The size follows from the two
// constants: surplus entries fail to compile, but missing ones would silently become 0 and count
// as years of 12 * 29 = 348 days.
constexpr std::array<uint32_t, kLastYear - kFirstYear + 1> kYears = {
    0x04bd8, 0x04ae0, 0x0a570, 0x054d5, 0x0d260, 0x0d950, 0x16554, 0x056a0, 0x09ad0, 0x055d2,  // 1900
    0x04ae0, 0x0a5b6, 0x0a4d0, 0x0d250, 0x1d255, 0x0b540, 0x0d6a0, 0x0ada2, 0x095b0, 0x14977,  // 1910
    0x04970, 0x0a4b0, 0x0b4b5, 0x06a50, 0x06d40, 0x1ab54, 0x02b60, 0x09570, 0x052f2, 0x04970,  // 1920
    0x06566, 0x0d4a0, 0x0ea50, 0x16a95, 0x05ad0, 0x02b60, 0x186e3, 0x092e0, 0x1c8d7, 0x0c950,  // 1930
    0x0d4a0, 0x1d8a6, 0x0b550, 0x056a0, 0x1a5b4, 0x025d0, 0x092d0, 0x0d2b2, 0x0a950, 0x0b557,  // 1940
    0x06ca0, 0x0b550, 0x15355, 0x04da0, 0x0a5b0, 0x14573, 0x052b0, 0x0a9a8, 0x0e950, 0x06aa0,  // 1950
    0x0aea6, 0x0ab50, 0x04b60, 0x0aae4, 0x0a570, 0x05260, 0x0f263, 0x0d950, 0x05b57, 0x056a0,  // 1960
    0x096d0, 0x04dd5, 0x04ad0, 0x0a4d0, 0x0d4d4, 0x0d250, 0x0d558, 0x0b540, 0x0b6a0, 0x195a6,  // 1970
    0x095b0, 0x049b0, 0x0a974, 0x0a4b0, 0x0b27a, 0x06a50, 0x06d40, 0x0af46, 0x0ab60, 0x09570,  // 1980
    0x04af5, 0x04970, 0x064b0, 0x074a3, 0x0ea50, 0x06b58, 0x05ac0, 0x0ab60, 0x096d5, 0x092e0,  // 1990
    0x0c960, 0x0d954, 0x0d4a0, 0x0da50, 0x07552, 0x056a0, 0x0abb7, 0x025d0, 0x092d0, 0x0cab5,  // 2000
    0x0a950, 0x0b4a0, 0x0baa4, 0x0ad50, 0x055d9, 0x04ba0, 0x0a5b0, 0x15176, 0x052b0, 0x0a930,  // 2010
    0x07954, 0x06aa0, 0x0ad50, 0x05b52, 0x04b60, 0x0a6e6, 0x0a4e0, 0x0d260, 0x0ea65, 0x0d530,  // 2020
    0x05aa0, 0x076a3, 0x096d0, 0x04afb, 0x04ad0, 0x0a4d0, 0x1d0b6, 0x0d250, 0x0d520, 0x0dd45,  // 2030
    0x0b5a0, 0x056d0, 0x055b2, 0x049b0, 0x0a577, 0x0a4b0, 0x0aa50, 0x1b255, 0x06d20, 0x0ada0,  // 2040
    0x14b63, 0x09370, 0x049f8, 0x04970, 0x064b0, 0x168a6, 0x0ea50, 0x06b20, 0x1a6c4, 0x0aae0,  // 2050
    0x0a2e0, 0x0d2e3, 0x0c960, 0x0d557, 0x0d4a0, 0x0da50, 0x05d55, 0x056a0, 0x0a6d0, 0x055d4,  // 2060
    0x052d0, 0x0a9b8, 0x0a950, 0x0b4a0, 0x0b6a6, 0x0ad50, 0x055a0, 0x0aba4, 0x0a5b0, 0x052b0,  // 2070
    0x0b273, 0x06930, 0x07337, 0x06aa0, 0x0ad50, 0x14b55, 0x04b60, 0x0a570, 0x054e4, 0x0d160,  // 2080
    0x0e968, 0x0d520, 0x0daa0, 0x16aa6, 0x056d0, 0x04ae0, 0x0a9d4, 0x0a2d0, 0x0d150, 0x0f252,  // 2090
    0x0d520,                                                                                    // 2100
};

int LeapMonth(uint32_t info) { return static_cast<int>(info & 0xf); }
// Gives 0 when the year has no leap month, so YearDays can add it unconditionally.
int LeapMonthDays(uint32_t info) { return LeapMonth(info) == 0 ? 0 : (info & 0x10000) ? 30 : 29; }
// Month 1 tests 0x10000 >> 1 = 0x8000, which is bit 15, and month 12 tests 0x10, which is bit 4.
// The month must be 1 to 12: 0 would hit the leap month's bit.
int MonthDays(uint32_t info, int month) { return (info & (0x10000u >> month)) ? 30 : 29; }

int YearDays(uint32_t info) {
    int days = LeapMonthDays(info);
    for (int m = 1; m <= 12; ++m) days += MonthDays(info, m);
    return days;
}

bool IsGregorianLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the array directly; ToLunarDate checks it before
// calling.
int GregorianMonthDays(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsGregorianLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (valid dates only).
long DayNumber(int year, int month, int day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    const int y = month <= 2 ? year - 1 : year;
    // An era is 400 years, after which the Gregorian pattern repeats. Subtracting 399 makes the
    // division round down for negative years, which keeps yearOfEra within 0 to 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    // The fraction gives the days before a month counted from March: April is month 1 and gives
    // 155 / 5 = 31, May is month 2 and gives 308 / 5 = 61.
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days, and 719468 moves day 0 to 1970-01-01. That date has era 4 and
    // dayOfEra 135080, and 4 * 146097 + 135080 - 719468 = 0.
    return static_cast<long>(era) * 146097 + dayOfEra - 719468;
}

const char* const kStems[10] = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"};
const char* const kBranches[12] = {"子", "丑", "寅", "卯", "辰", "巳", "午", "未", "申", "酉", "戌", "亥"};
const char* const kAnimals[12] = {"鼠", "牛", "虎", "兔", "龙", "蛇", "马", "羊", "猴", "鸡", "狗", "猪"};
// Indexed by the number itself, so 1 to 10 need no shift.
const char* const kDigits[11] = {"", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};

}  // namespace

std::optional<LunarDate> ToLunarDate(int year, int month, int day) {
    // The month is tested first, because GregorianMonthDays may only be called with a valid one.
    if (month < 1 || month > 12 || day < 1 || day > GregorianMonthDays(year, month)) return std::nullopt;
    // 1900-01-31 gives offset 0, the first day of the first lunar year; earlier dates turn
    // negative and have no result.
    long offset = DayNumber(year, month, day) - DayNumber(kFirstYear, 1, 31);
    if (offset < 0) return std::nullopt;
    LunarDate lunar;
    lunar.year = kFirstYear;
    for (; lunar.year <= kLastYear; ++lunar.year) {
        const int days = YearDays(kYears[static_cast<std::size_t>(lunar.year - kFirstYear)]);
        // Strictly less: an offset equal to the year's length is already the first day of the next
        // year.
        if (offset < days) break;
        offset -= days;
    }
    // The loop ran past the table, so the date lies after the last lunar year. This must come
    // before the lookup below, which would read beyond the array.
    if (lunar.year > kLastYear) return std::nullopt;
    const uint32_t info = kYears[static_cast<std::size_t>(lunar.year - kFirstYear)];
    // The months in order; the leap month follows the month whose number it has.
    for (int m = 1; m <= 12; ++m) {
        // The ordinary month comes first, then the leap month if it carries the same number: with
        // leap month 8 the order is 8, leap 8, 9.
        for (bool leap : {false, true}) {
            if (leap && LeapMonth(info) != m) continue;
            const int days = leap ? LeapMonthDays(info) : MonthDays(info, m);
            if (offset < days) {
                lunar.month = m;
                lunar.leap = leap;
                // The offset counts from 0 and days from 1: 1900-02-01 has offset 1 and becomes
                // day 2 of month 1.
                lunar.day = static_cast<int>(offset) + 1;
                return lunar;
            }
            offset -= days;
        }
    }
    return std::nullopt;  // unreachable: the year's days were counted above
}

// Stem, branch and animal repeat every 10, 12 and 12 years. For 2024 the cycle is 2020 % 60 = 40,
// giving stem 0, branch 4 and animal 4: 甲辰龙年. Adding 60 before the second remainder keeps the
// indexes from going negative for years before 4.
std::string LunarYearName(int year) {
    // 4 AD was a 甲子 year, the first of the sixty-year cycle.
    const int cycle = ((year - 4) % 60 + 60) % 60;
    return std::string(kStems[cycle % 10]) + kBranches[cycle % 12] + kAnimals[cycle % 12] + "年";
}

// The first month has a name of its own, 正月 in place of a numeral. Month 8 gives 八月, or 闰八月 as a
// leap month, and 11 gives 十一月; a month outside 1 to 12 gives an empty string.
std::string LunarMonthName(int month, bool leap) {
    if (month < 1 || month > 12) return {};
    std::string name = leap ? "闰" : "";
    if (month == 1)
        name += "正";
    else if (month <= 10)
        name += kDigits[month];
    else
        name += std::string("十") + kDigits[month - 10];
    return name + "月";
}

// The prefix changes with the decade: 5 is 初五, 15 is 十五 and 25 is 廿五. Days 20 and 30 are written
// out because they do not follow their neighbours' pattern.
std::string LunarDayName(int day) {
    if (day < 1 || day > 30) return {};
    if (day <= 10) return std::string("初") + kDigits[day];
    if (day < 20) return std::string("十") + kDigits[day - 10];
    if (day == 20) return "二十";
    if (day < 30) return std::string("廿") + kDigits[day - 20];
    return "三十";
}

std::string LunarCalendarText(int year, int month, int day, const std::string& language) {
    char text[256];
    const std::optional<LunarDate> lunar = ToLunarDate(year, month, day);
    // Only this exact name selects Chinese; any other language gets the bare numbers.
    const bool chinese = language == "ChineseGB";
    // Invalid dates and dates outside the table still give a text, with the Gregorian numbers as
    // they were passed.
    if (!lunar) {
        std::snprintf(text, sizeof text, chinese ? "公历: %d-%d-%d" : "%d-%d-%d", year, month, day);
        return text;
    }
    if (chinese) {
        // The name strings are temporaries that live until this whole call ends, so their c_str()
        // pointers are still valid while the text is formatted.
        std::snprintf(text, sizeof text, "公历: %d-%d-%d\r\n农历: %d-%d-%d\r\n%s%s %s", year, month, day, lunar->year,
                      lunar->month, lunar->day, LunarYearName(lunar->year).c_str(),
                      LunarMonthName(lunar->month, lunar->leap).c_str(), LunarDayName(lunar->day).c_str());
    } else {
        std::snprintf(text, sizeof text, "%d-%d-%d\r\n%d-%d-%d", year, month, day, lunar->year, lunar->month,
                      lunar->day);
    }
    return text;
}
