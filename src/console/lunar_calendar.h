// The Chinese lunar calendar date of a Gregorian date, from the published table of month
// lengths and leap months for the lunar years 1900 to 2100, and the texts the clock's
// Shift+double-click shows.
#pragma once

#include <optional>
#include <string>

struct LunarDate {
    int year = 0;   // the Gregorian year in which the lunar year begins
    int month = 0;  // 1-12; a leap month has the number of the month it follows
    int day = 0;    // 1-30
    bool leap = false;
};

// The lunar date of the Gregorian date; nothing outside 1900-01-31 .. the last day of lunar
// year 2100 (2101-01-28) or for a date that does not exist.
std::optional<LunarDate> ToLunarDate(int year, int month, int day);

// The year by its heavenly stem, earthly branch and animal ("丙午马年"), the month and the day in
// Chinese numerals ("闰二月", "十一月"; "初一", "廿九", "三十").
std::string LunarYearName(int year);
std::string LunarMonthName(int month, bool leap);
std::string LunarDayName(int day);

// The box's text for a Gregorian date. With language "ChineseGB": "公历: y-m-d\r\n农历: y-m-d\r\n"
// and the year, month and day names; otherwise "y-m-d\r\ny-m-d". Only the Gregorian date when
// the lunar table does not reach it.
std::string LunarCalendarText(int year, int month, int day, const std::string& language);
