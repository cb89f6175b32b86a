// Reading the newsreader's AUTHINFO lines.
#include "proxies/news_messages.h"

#include <cctype>

namespace news {

// Only the line is upper-cased before comparing, so command itself must be given in capitals. The
// argument keeps its case and is empty when nothing follows the command.
bool CommandArgument(std::string_view line, std::string_view command, std::string& argument) {
    if (line.size() < command.size()) return false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(line[i])) != command[i]) return false;
    }
    argument.assign(line.substr(command.size()));
    return true;
}

bool SplitLogin(std::string_view argument, std::string& account, std::string& host) {
    // Taking the last "#" lets an account contain one: "a#b#host" gives "a#b" and "host".
    std::size_t hash = argument.rfind('#');
    if (hash == std::string_view::npos) return false;
    account.assign(argument.substr(0, hash));
    host.assign(argument.substr(hash + 1));
    return true;
}

bool PlainText(std::string_view text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        // Octets from 0x80 up pass, so non-ASCII names are accepted.
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

}  // namespace news
