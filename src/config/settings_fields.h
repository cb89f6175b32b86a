// The table of the ordinary keys of the main INI file: section, key, kind, field and default.
// Keys with rules of their own (StartDNS, SocketIdleTimeout, AllHide, HotKey, the tokens, the
// port maps, the StringEx files, MaximumBandwidthChart) are handled in settings.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct Settings;

enum class FieldKind {
    Switch,     // int; any integer read, written "1" or "0"
    Number,     // int; written "%d"
    Text,       // char buffer; cut to its capacity - 1
    Scrambled,  // char buffer holding the clear text; the file holds ScramblePassword's form
};

struct FieldBinding {
    const char* section;
    std::string key;  // spelled as Save writes it; reads ignore case
    FieldKind kind;
    int* number = nullptr;
    char* text = nullptr;
    std::size_t capacity = 0;
    int numberDefault = 0;
    std::string textDefault;
};

// The ordinary fields of s, in the order Load reads them.
std::vector<FieldBinding> OrdinaryFields(Settings& s);
