// Number texts of the dialogs.
#include "console/number_text.h"

#include <cctype>
#include <climits>
#include <charconv>

// Turns text typed in the dialogs into integers and back, giving a usable value instead of an
// error for bad input. Numbers out of range are clamped, while the whole-number check lets a
// dialog refuse a text outright. The functions share no state.
int TextToInt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping after each digit keeps a long run of digits from overflowing value; the extra 1
        // still lets INT_MIN through once negated.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool IsWholeNumber(const std::string& text) {
    std::size_t b = text.find_first_not_of(" \t");
    std::size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos) return false;
    std::size_t digits = 0;
    for (std::size_t i = b; i <= e; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        ++digits;
    }
    return digits <= 9;  // well inside int
}

// Both directions use the C form of numbers ("2.5") whatever the desktop's locale is.
std::string IdleMinutesText(int seconds) {
    char text[64];
    // 90 seconds give "1.5".
    auto result = std::to_chars(text, text + sizeof text, seconds / 60.0, std::chars_format::fixed, 1);
    return std::string(text, result.ptr);
}

int IdleMinutesToSeconds(const std::string& text) {
    std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return 0;
    double minutes = 0;
    auto result = std::from_chars(text.data() + b, text.data() + text.size(), minutes);
    // Written as !(minutes > 0) so that "nan", which from_chars accepts, also gives 0.
    if (result.ec != std::errc() || !(minutes > 0)) return 0;
    double seconds = minutes * 60;
    // Must come before the cast: converting a double beyond the range of int is undefined.
    if (seconds > INT_MAX) return INT_MAX;
    return static_cast<int>(seconds);
}
