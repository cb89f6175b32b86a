// What a POST to the account page asks for, decided on a working copy of the account list.
// Pure: the caller reads the body, and afterwards saves, redirects or answers as told.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account.h"

// Longest values the form may give (the record fields less their NUL, the console password).
inline constexpr std::size_t kMaxUserName = kUserNameSize - 1;
inline constexpr std::size_t kMaxPassword = kPasswordSize - 1;
inline constexpr std::size_t kMaxConsolePassword = 1023;
inline constexpr std::size_t kMacDigits = 12;
// The part of a form body that is read.
inline constexpr int kMaxFormBody = 4096;

enum class ActionOutcome {
    kRedirect,           // nothing changed
    kRefresh,            // discard what else the client sent, then redirect
    kLogout,             // the logout answer
    kSaveAccounts,       // the working copy changed: hand it back and save it
    kSaveAdminPassword,  // adminPassword becomes the console password
    kBadInput,           // a field value is refused; nothing changed
};

struct ActionResult {
    ActionOutcome outcome = ActionOutcome::kRedirect;
    std::string adminPassword;
    // For kBadInput: the form field and what is wrong with it (English, for the text lookup).
    std::string field;
    std::string problem;
};

// body: the form body as read (at most kMaxFormBody bytes). accounts: the working copy, edited
// in place only when the outcome is kSaveAccounts. now: the local time for a new account.
ActionResult ApplyAccountAction(std::string_view body, bool administrator, std::string_view loginName,
                                std::vector<Account>& accounts, const std::tm& now);
