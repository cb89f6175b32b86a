// Filling the fixed texts of the mail services.
#include "mail/mail_texts.h"

// Builds the text in one pass over the pattern, so a "%s" inside an inserted value stays as it is;
// surplus values are ignored.
std::string FillText(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string text;
    const std::string_view* next = values.begin();
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        if (pattern.compare(at, 2, "%s") == 0) {
            if (next != values.end()) text.append(*next++);
            ++at;
        } else {
            text.push_back(pattern[at]);
        }
    }
    return text;
}
