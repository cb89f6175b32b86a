// The lunar calendar table and its texts: new-year days across the table, leap months, both
// ends of the table, and the box's text in Chinese and in any other language.
#include "console/lunar_calendar.h"

#include <gtest/gtest.h>

namespace {

struct Known {
    int year, month, day;        // Gregorian
    int lunarYear, lunarMonth, lunarDay;
    bool leap;
};

TEST(LunarCalendar, KnownDates) {
    const Known cases[] = {
        {1900, 1, 31, 1900, 1, 1, false},   // the table's first day
        {1901, 1, 1, 1900, 11, 11, false},
        {1949, 10, 1, 1949, 8, 10, false},
        {1987, 7, 26, 1987, 6, 1, true},    // leap sixth month
        {2000, 2, 5, 2000, 1, 1, false},    // new-year days
        {2024, 2, 10, 2024, 1, 1, false},
        {2026, 2, 17, 2026, 1, 1, false},
        {2027, 2, 6, 2027, 1, 1, false},
        {2026, 2, 16, 2025, 12, 29, false}, // new year's eve of a year whose last month is short
        {2023, 3, 21, 2023, 2, 30, false},
        {2023, 3, 22, 2023, 2, 1, true},    // leap second month, after the ordinary one
        {2023, 4, 20, 2023, 3, 1, false},
        {2033, 12, 22, 2033, 11, 1, true},  // leap eleventh month
        {2024, 2, 29, 2024, 1, 20, false},
        {2101, 1, 28, 2100, 12, 29, false}, // the table's last day
    };
    for (const Known& c : cases) {
        const auto lunar = ToLunarDate(c.year, c.month, c.day);
        ASSERT_TRUE(lunar) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(lunar->year, c.lunarYear) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(lunar->month, c.lunarMonth) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(lunar->day, c.lunarDay) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(lunar->leap, c.leap) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(LunarCalendar, OutsideTheTableOrNotADate) {
    const int cases[][3] = {{1900, 1, 30}, {2101, 1, 29}, {2300, 6, 1}, {1800, 6, 1},
                            {2023, 2, 29}, {2024, 13, 1}, {2024, 4, 31}, {2024, 0, 10}};
    for (const auto& c : cases) EXPECT_FALSE(ToLunarDate(c[0], c[1], c[2])) << c[0] << "-" << c[1] << "-" << c[2];
}

TEST(LunarCalendar, Names) {
    EXPECT_EQ(LunarYearName(1900), "庚子鼠年");
    EXPECT_EQ(LunarYearName(1984), "甲子鼠年");
    EXPECT_EQ(LunarYearName(2026), "丙午马年");
    EXPECT_EQ(LunarMonthName(1, false), "正月");
    EXPECT_EQ(LunarMonthName(2, true), "闰二月");
    EXPECT_EQ(LunarMonthName(10, false), "十月");
    EXPECT_EQ(LunarMonthName(12, false), "十二月");
    const std::pair<int, const char*> days[] = {{1, "初一"}, {10, "初十"}, {11, "十一"}, {20, "二十"},
                                                {21, "廿一"}, {29, "廿九"}, {30, "三十"}};
    for (const auto& [day, name] : days) EXPECT_EQ(LunarDayName(day), name) << day;
}

TEST(LunarCalendar, BoxText) {
    EXPECT_EQ(LunarCalendarText(2026, 12, 21, "ChineseGB"),
              "公历: 2026-12-21\r\n农历: 2026-11-13\r\n丙午马年十一月 十三");
    EXPECT_EQ(LunarCalendarText(2023, 3, 22, "ChineseGB"),
              "公历: 2023-3-22\r\n农历: 2023-2-1\r\n癸卯兔年闰二月 初一");
    EXPECT_EQ(LunarCalendarText(2026, 12, 21, "English"), "2026-12-21\r\n2026-11-13");
    EXPECT_EQ(LunarCalendarText(2026, 12, 21, "ChineseBig5"), "2026-12-21\r\n2026-11-13");
    EXPECT_EQ(LunarCalendarText(2150, 1, 1, "English"), "2150-1-1");
}

}  // namespace
