/*
 * Turns the argument list into an UpdateArguments, starting from its defaults and overwriting one
 * member per matching argument. The number options go through LeadingNumber, which never fails:
 * text without digits gives 0, and a number too large is clamped to the range of int.
 */
#include "update/update_args.h"

#include <strings.h>

#include <climits>
#include <cstring>

namespace {

// Leaves value alone when the prefix does not match; "/silent=0" with the prefix "/Silent=" gives
// "0".
bool TakeValue(const std::string& argument, const char* prefix, std::string& value) {
    std::size_t length = std::strlen(prefix);
    if (argument.size() < length || strncasecmp(argument.c_str(), prefix, length) != 0) return false;
    value = argument.substr(length);
    return true;
}

}  // namespace

int LeadingNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long number = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        number = number * 10 + (text[i] - '0');
        // Checked after each digit, so number never overflows a long long; "-2147483648" also ends
        // here, with INT_MIN as its exact value.
        if (number > INT_MAX) return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -number : number);
}

UpdateArguments ParseUpdateArguments(const std::vector<std::string>& arguments) {
    UpdateArguments result;
    std::string value;
    for (const std::string& argument : arguments) {
        // An empty value still counts: "/Silent=" sets 0, not the default 1.
        if (TakeValue(argument, "/LocalVersion=", value)) result.localVersion = value;
        else if (TakeValue(argument, "/RemoteURL=", value)) result.remoteUrl = value;
        else if (TakeValue(argument, "/Uninstall=", value)) result.uninstaller = value;
        else if (TakeValue(argument, "/Silent=", value)) result.silent = LeadingNumber(value);
        else if (TakeValue(argument, "/ProgressHwnd=", value)) result.progressChannel = LeadingNumber(value);
        else if (TakeValue(argument, "/ProductName=", value)) result.productName = value;
        else if (TakeValue(argument, "/WorkPath=", value)) result.workPath = value;
        else if (strcasecmp(argument.c_str(), "--yes") == 0 || strcasecmp(argument.c_str(), "/Yes") == 0)
            result.assumeYes = true;
    }
    return result;
}
