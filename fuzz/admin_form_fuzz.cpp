// The web administration's parsers: any form body and any head line. A form never leaves an
// account with an unterminated field or a name that the account file would not give back, and
// a head line never makes a negative body length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "web/account_action.h"
#include "web/admin_request.h"
#include "web/form_decode.h"

namespace {

Account Named(const char* name) {
    Account a;
    std::strcpy(a.UserName, name);
    std::strcpy(a.Password, "pw");
    return a;
}

void CheckAccount(const Account& a) {
    if (std::memchr(a.UserName, '\0', sizeof a.UserName) == nullptr) std::abort();
    if (std::memchr(a.Password, '\0', sizeof a.Password) == nullptr) std::abort();
    if (std::memchr(a.MACAddress, '\0', sizeof a.MACAddress) == nullptr) std::abort();
    if (std::memchr(a.DisableDateTime, '\0', sizeof a.DisableDateTime) == nullptr) std::abort();
    for (const char* c = a.UserName; *c; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string body = input.substr(0, kMaxFormBody);

    std::string value;
    for (const char* name : {"userid", "username", "password", "ipaddress", "disabledate", "macaddress"}) {
        if (GetFormField(body, name, value) && value.size() > body.size() * 4) std::abort();
    }

    std::tm now{};
    now.tm_year = 126;
    now.tm_mday = 1;
    for (bool administrator : {true, false}) {
        std::vector<Account> accounts{Named("alice"), Named("bob")};
        ActionResult r = ApplyAccountAction(body, administrator, "alice", accounts, now);
        if (r.outcome == ActionOutcome::kSaveAdminPassword &&
            (!administrator || r.adminPassword.empty() || r.adminPassword.size() > kMaxConsolePassword))
            std::abort();
        if (r.outcome != ActionOutcome::kSaveAccounts && accounts.size() != 2) std::abort();
        for (const Account& a : accounts) CheckAccount(a);
    }

    AdminHead head;
    ReadAdminHeadLine(head, input);
    if (head.contentLength < 0) std::abort();
    PostFromSameSite(head);
    std::string method, path;
    ParseAdminRequestLine(input, method, path);
    return 0;
}
