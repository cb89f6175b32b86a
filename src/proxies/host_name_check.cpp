// Host-name characters: what a resolver or a log line may safely be given.
#include "proxies/host_name_check.h"

namespace {

bool HostNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

}  // namespace

bool AcceptableHostName(std::string_view name) {
    if (name.empty() || name.size() > kMaxHostNameLength) return false;
    for (char c : name) {
        if (!HostNameCharacter(c)) return false;
    }
    return true;
}
