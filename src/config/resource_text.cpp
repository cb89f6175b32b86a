// The program's string table: the English texts that the console and the engine show by number.
// Lists that fill a column header or a drop-down are one text whose entries each end with "|".
#include <string>

#include "config/text_lookup.h"

namespace {

// The text is a plain pointer that owns nothing, so it must refer to characters that live as long
// as the program, as string literals do.
struct ResourceEntry {
    int number;
    const char* text;
};

// In the list texts the closing "|" belongs to the last entry: "Permit All|Permit Only|" holds two
// entries, not three. The table is constexpr, so each text, kVersionText included, must be a
// compile-time constant.
constexpr ResourceEntry kStringTable[] = {
    {102,
     "User Name|IP Address|MAC Address|Connections|Bandwidth|Enable|Group|Belongs Group|Time|Web Filter|"
     "Time Schedule|"},
    {103, "Windows sockets initiation failed."},
    {106, "https://qorvane.example/"},
    {107, "Start|Stop|Options|Account|Monitor|Exit|Hide|Help|"},
    {109, "HTTP proxy startup failed!"},
    {110, "SOCKS proxy startup failed!"},
    {111, "Are you sure to close Qorvane?"},
    {113,
     "Startup proxy|Stop proxy|Options configuration|Account manager|Online monitor|Close proxy|"
     "Hide interface|Qorvane help|"},
    {114, "Qorvane"},
    {115, "User already exists or User/IP/MAC length is illegal!"},
    {118, "Are you sure to delete this account?"},
    {119, "Another instance of Qorvane has been run!"},
    {120, "Time|User Name|IP Address|Action|"},
    {121, "Please select log file path:"},
    {122, "Are you sure to delete all the logs?"},
    {123, "Permit All|Permit Only|"},
    {124, "IP Address|MAC Address|User/Password|User/Password + IP|User/Password + MAC|"},
    {129, "MAP service startup failed!"},
    {130, "Type|Dest Host|Dest Port|Local Port|"},
    {132, "Admin service startup failed!"},
    {134, "Mail proxy startup failed!"},
    {140, "News proxy startup failed!"},
    {141, "FTP proxy startup failed!"},
    {142, "Telnet proxy startup failed!"},
    {32840, kVersionText},
    {32841, "Are you sure to delete these items?"},
};

}  // namespace

// The table is searched from the top because the numbers have gaps, such as 142 to 32840, and
// cannot serve as an index. With a repeated number the first entry would win. An unknown number
// gives an empty string, not an error.
std::string ResourceText(int number) {
    for (const ResourceEntry& entry : kStringTable)
        if (entry.number == number) return entry.text;
    return {};
}
