// Reading the lines typed at the Telnet gateway's prompt.
#include "proxies/telnet_commands.h"

#include <cctype>

namespace telnet {

namespace {

constexpr char kBackspace = 8;

// text must be in capitals, because BeginsWith raises only the typed line.
struct Word {
    std::string_view text;
    Action action;
};
// Tried in this order: the first that begins the line wins, so "ok" is an open of "k".
constexpr Word kWords[] = {
    {"OPEN", kOpen},     {"O", kOpen},         {"QUIT", kQuit},     {"Q", kQuit},
    {"HELP", kHelpText}, {"H", kHelpText},     {"PING", kPing},     {"P", kPing},
    {"STAT", kHelpText}, {"ADD", kHelpText},   {"MOD", kHelpText},  {"LIST", kHelpText},
};

bool BeginsWith(std::string_view line, std::string_view word) {
    if (line.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // The cast keeps octets above 127 from reaching toupper as negative values, which is
        // undefined.
        if (std::toupper(static_cast<unsigned char>(line[i])) != word[i]) return false;
    }
    return true;
}

// Removes whole copies of piece from both ends. piece must not be empty, or the loops would never
// finish.
void TrimAll(std::string_view& text, std::string_view piece) {
    while (text.size() >= piece.size() && text.substr(0, piece.size()) == piece) text.remove_prefix(piece.size());
    while (text.size() >= piece.size() && text.substr(text.size() - piece.size()) == piece) {
        text.remove_suffix(piece.size());
    }
}

}  // namespace

std::size_t FindLineEnd(std::string_view text) {
    // Each terminator is sought through the whole text before the next is tried: "a\nb\r\n" gives
    // 5, the end of the pair, not 2.
    for (std::string_view terminator : {std::string_view("\r\n"), std::string_view("\n"), std::string_view("\r")}) {
        std::size_t at = text.find(terminator);
        if (at != std::string_view::npos) return at + terminator.size();
    }
    // 0 can only mean that no terminator was found, as a found one ends at 1 or later.
    return 0;
}

std::string ApplyBackspaces(std::string_view line) {
    std::string kept;
    kept.reserve(line.size());
    for (char c : line) {
        if (c != kBackspace) {
            kept.push_back(c);
        } else if (!kept.empty()) {
            // A backspace with nothing before it is simply dropped.
            kept.pop_back();
        }
    }
    return kept;
}

Command ParseCommand(std::string_view line) {
    Command command;
    std::string_view rest = line;
    for (std::size_t i = 0; i < std::size(kWords); ++i) {
        if (!BeginsWith(line, kWords[i].text)) continue;
        // The code is the word's place in kWords, so reordering the table changes the codes:
        // "quit" gives 2, "q" 3.
        command.code = static_cast<int>(i);
        command.action = kWords[i].action;
        rest = line.substr(kWords[i].text.size());
        break;
    }
    // The cut comes before trimming, so leading spaces count towards the limit.
    if (rest.size() > kMaxArgument) rest = rest.substr(0, kMaxArgument);
    // The order matters: " host 80 \r\n" loses its line end first, which exposes the last space to
    // the second pass and leaves "host 80".
    for (std::string_view piece : {std::string_view("\r\n"), std::string_view(" "), std::string_view("\n"),
                                   std::string_view("\r")}) {
        TrimAll(rest, piece);
    }
    command.argument.assign(rest);
    return command;
}

bool SplitOpenArgument(std::string_view argument, std::string& host, int& port) {
    std::size_t space = argument.find(' ');
    // Without a space the count is npos and the whole argument becomes the host. host is set even
    // when the port is then rejected.
    host.assign(argument.substr(0, space));
    port = kDefaultPort;
    if (space == std::string_view::npos) return true;
    // The decimal number after the space; what follows its digits (a Telnet client's "\r\0",
    // say) is ignored.
    std::string_view number = argument.substr(space + 1);
    while (!number.empty() && number.front() == ' ') number.remove_prefix(1);
    long value = 0;
    std::size_t digits = 0;
    for (; digits < number.size() && number[digits] >= '0' && number[digits] <= '9'; ++digits) {
        value = value * 10 + (number[digits] - '0');
        // Checking after each digit keeps value small enough that a long run of digits cannot
        // overflow it: "65536" passes 6553 and fails on its last digit.
        if (value > 65535) return false;
    }
    // "host x" and "host 0" both end here, with port still at kDefaultPort.
    if (digits == 0 || value < 1) return false;
    port = static_cast<int>(value);
    return true;
}

}  // namespace telnet
