// The local date and time as accounts, notices and logs write it: "YYYY-MM-DD hh:mm:ss".
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

inline std::tm LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// Writes the text into out (capacity bytes, NUL included; 20 hold it whole).
inline void FormatDateTime(const std::tm& t, char* out, std::size_t capacity) {
    std::snprintf(out, capacity, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
}

inline std::string DateTimeText(const std::tm& t) {
    char text[64];
    FormatDateTime(t, text, sizeof text);
    return text;
}
