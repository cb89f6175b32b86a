// The web administration's connection handler: head, login, routes, and the page and action
// answers. The pages themselves are built by admin_page.cpp, the changes decided by
// account_action.cpp.
#include "web/admin_web_service.h"

#include <strings.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "accounts/account_manager.h"
#include "config/settings.h"
#include "config/text_lookup.h"
#include "platform/file_io.h"
#include "platform/program_dir.h"
#include "runtime/socket_primitives.h"
#include "web/account_action.h"
#include "web/admin_page.h"
#include "web/admin_request.h"
#include "web/admin_texts.h"

namespace {

constexpr int kLineCapacity = 4096;
// More lines than this (empty lines before the request line included) end the connection.
constexpr int kMaxHeadLines = 100;
constexpr int kChallengeDiscard = 8198;
constexpr int kActionDiscard = 4097;
// What is read and dropped after an answer, and for how long at most.
constexpr int kDrainBlock = 16384;
constexpr int kDrainLimit = 1 << 20;
constexpr int64_t kDrainMs = 2000;
// The part of a template file that is read.
constexpr std::size_t kMaxTemplateSize = 1 << 20;

std::tm LocalNow() {
    std::time_t t = std::time(nullptr);
    std::tm now{};
    localtime_r(&t, &now);
    return now;
}

const char* LanguagePrefix() { return strcasecmp(gSettings.Language, "chinesegb") == 0 ? "cn" : "en"; }

class LiveFigures : public AccountFigures {
  public:
    explicit LiveFigures(AccountManager& manager) : manager_(manager) {}
    int ActiveConnections(const char* userName) override { return manager_.CountUserSessions(userName, 1); }
    int64_t TakeTrafficDelta(const char* userName) override { return manager_.TakeTrafficDelta(userName, 1); }

  private:
    AccountManager& manager_;
};

std::string Escaped(std::string_view text) {
    std::string out;
    AppendHtmlEscaped(out, text);
    return out;
}

// Puts value in place of the first "%s" of a (translated) sentence; the sentence is never used
// as a format, so a language file cannot make it read arguments that are not there.
void FillPlaceholder(std::string& sentence, const std::string& value) {
    std::size_t at = sentence.find("%s");
    if (at != std::string::npos) sentence.replace(at, 2, value);
}

}  // namespace

void AdminWebService::HandleConnection(JobSlot& slot) {
    const int sock = slot.socket.load();
    AdminHead head;
    if (!ReadHead(sock, head)) return;
    Login login;
    if (Authenticate(sock, head, login)) HandlePage(sock, login, head);
    FinishAnswer(sock);
}

// Closing a socket with unread input makes the kernel reset the connection, and a reset can
// take the answer with it before the client has read it (a form body longer than what is read,
// a body sent after a refusal). So the sending side is closed first, and what the client still
// sends is read and dropped, for a short while, before the pool closes the socket.
void AdminWebService::FinishAnswer(int sock) {
    ::shutdown(sock, SHUT_WR);
    std::vector<char> sink(kDrainBlock);
    const int64_t deadline = MonotonicMs() + kDrainMs;
    for (int drained = 0; drained < kDrainLimit && IsRunning() && MonotonicMs() < deadline;) {
        int ready = WaitReadable(sock, 1);
        if (ready < 0) return;
        if (ready == 0) continue;
        int n = static_cast<int>(sink.size());
        if (!RecvTimed(sock, sink.data(), n, 0)) return;  // the client has closed too
        drained += n;
    }
}

// Each line may take up to the line reader's silence limit; the whole head may take no more
// than twice that, so that a client dripping one byte at a time cannot hold a worker for long.
bool AdminWebService::ReadHead(int sock, AdminHead& head) {
    const int64_t deadline = MonotonicMs() + 2 * static_cast<int64_t>(ReadLineSilenceMs());
    bool haveRequestLine = false;
    for (int lines = 0; lines < kMaxHeadLines && IsRunning() && MonotonicMs() < deadline; ++lines) {
        char line[kLineCapacity];
        int length = sizeof line;
        if (!ReadLine(sock, line, length)) return false;
        std::string_view text(line, static_cast<std::size_t>(length));
        if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
        if (!haveRequestLine) {
            if (text.empty()) continue;
            head.requestLine.assign(text);
            haveRequestLine = true;
            continue;
        }
        if (text.empty()) return true;
        ReadAdminHeadLine(head, text);
    }
    return false;
}

int AdminWebService::Authenticate(int sock, const AdminHead& head, Login& login) {
    if (head.hasCredentials) {
        const std::string& user = head.userName;
        const std::string& password = head.password;
        if (strcasecmp(user.c_str(), "admin") == 0 && gSettings.Password[0] != '\0' &&
            password == gSettings.Password) {
            login.userName = user;
            login.administrator = true;
            return 1;
        }
        // An account with an empty password would let anybody in who knows its name.
        if (!password.empty() && AccountManager::Instance().CheckAdminLogin(user.c_str(), password.c_str())) {
            login.userName = user;
            login.administrator = false;
            return 1;
        }
    }
    const bool passwordUnset =
        head.hasCredentials && strcasecmp(head.userName.c_str(), "admin") == 0 && gSettings.Password[0] == '\0';
    DiscardWaiting(sock, kChallengeDiscard);
    SendChallenge(sock, passwordUnset);
    return 0;
}

void AdminWebService::SendChallenge(int sock, bool passwordUnset) {
    char challenge[kTextSize + 160];
    std::snprintf(challenge, sizeof challenge, kAdminAuthChallenge, gSettings.WebAuthTitle);
    if (!SendText(sock, challenge)) return;
    std::string body = gSettings.AuthorityFailed.Effective();
    if (passwordUnset) {
        body = "<Html><Head><Meta charset=\"utf-8\"></Head><Body><H1> Unauthorized ...</H1><P>" +
               Escaped(TranslateText(kTextPasswordUnset)) + "</P></Body></Html>";
    }
    SendAll(sock, body.data(), static_cast<int>(body.size()));
}

void AdminWebService::HandlePage(int sock, const Login& login, const AdminHead& head) {
    std::string method, path;
    if (!ParseAdminRequestLine(head.requestLine, method, path)) return;
    if (method == "GET" && path == "/") {
        SendRedirect(sock);
    } else if (method == "GET" && path == kAccountPath) {
        SendAccountPage(sock, login);
    } else if (method == "POST" && path == kAccountPath) {
        if (!PostFromSameSite(head)) {
            DiscardWaiting(sock, kActionDiscard);
            SendMessagePage(sock, kStatusForbidden, TranslateText(kTextOtherSite));
            return;
        }
        HandleAccountAction(sock, login, head);
    }
    // Anything else: the connection closes without an answer.
}

void AdminWebService::SendAccountPage(int sock, const Login& login) {
    const std::string path = ProgramDirectory() + "/web/" + LanguagePrefix() +
                             (login.administrator ? kAdminTemplateSuffix : kUserTemplateSuffix);
    std::string text;
    if (!ReadRegularFile(path, kMaxTemplateSize, text)) {
        std::fprintf(stderr, "qorvane: web administration: cannot read the template %s\n", path.c_str());
        return;
    }
    AccountManager& manager = AccountManager::Instance();
    std::vector<Account> accounts;
    std::vector<WebFilterRecord> filters;
    std::vector<TimeSchedule> schedules;
    manager.GetAccounts(accounts);
    manager.GetFilters(filters);
    manager.GetSchedules(schedules);
    LiveFigures figures(manager);
    AccountPageView view{accounts, filters, schedules, login.administrator, login.userName, LocalNow(), figures};
    std::string page;
    if (!RenderAccountPage(text, view, page)) {
        std::fprintf(stderr, "qorvane: web administration: the template %s lacks its markers\n", path.c_str());
        return;
    }
    SendPage(sock, kStatusOk, page);
}

void AdminWebService::HandleAccountAction(int sock, const Login& login, const AdminHead& head) {
    const int length = static_cast<int>(std::min<int64_t>(head.contentLength, kMaxFormBody));
    std::string body;
    if (!ReadBody(sock, body, length)) return;

    AccountManager& manager = AccountManager::Instance();
    std::vector<Account> accounts;
    manager.GetAccounts(accounts);
    ActionResult result = ApplyAccountAction(body, login.administrator, login.userName, accounts, LocalNow());
    switch (result.outcome) {
        case ActionOutcome::kRedirect:
            SendRedirect(sock);
            return;
        case ActionOutcome::kRefresh:
            DiscardWaiting(sock, kActionDiscard);
            SendRedirect(sock);
            return;
        case ActionOutcome::kLogout:
            DiscardWaiting(sock, kActionDiscard);
            SendText(sock, kAdminLogout);
            return;
        case ActionOutcome::kSaveAdminPassword:
            std::snprintf(gSettings.Password, sizeof gSettings.Password, "%s", result.adminPassword.c_str());
            gSettings.Save();
            SendRedirect(sock);
            return;
        case ActionOutcome::kSaveAccounts:
            // The whole list goes back: when two administrators edit at once, the later save wins.
            manager.SetAccounts(accounts);
            if (!manager.SaveAccounts()) {
                std::fprintf(stderr, "qorvane: web administration: saving the accounts failed\n");
                SendMessagePage(sock, kStatusServerError, TranslateText(kTextNotSaved));
                return;
            }
            manager.RequestRecheck();
            SendRedirect(sock);
            return;
        case ActionOutcome::kBadInput: {
            std::string message = TranslateText(kTextBadField);
            FillPlaceholder(message, result.field);
            FillPlaceholder(message, TranslateText(result.problem));
            SendMessagePage(sock, kStatusBadRequest, message);
            return;
        }
    }
}

// The body arrives within the line reader's silence limit, or the connection is given up.
bool AdminWebService::ReadBody(int sock, std::string& body, int length) {
    body.assign(static_cast<std::size_t>(length), '\0');
    int received = 0;
    int64_t lastData = MonotonicMs();
    const int64_t deadline = lastData + ReadLineSilenceMs();
    while (received < length) {
        if (!IsRunning() || MonotonicMs() > deadline) return false;
        int ready = WaitReadable(sock, 1);
        if (ready < 0) return false;
        if (ready == 0) {
            if (MonotonicMs() - lastData > ReadLineSilenceMs() || IdleExpired(lastData)) return false;
            continue;
        }
        int n = length - received;
        if (!RecvTimed(sock, body.data() + received, n, 0)) return false;
        received += n;
        lastData = MonotonicMs();
    }
    return true;
}

void AdminWebService::DiscardWaiting(int sock, int limit) {
    if (WaitReadable(sock, 0) <= 0) return;
    std::vector<char> sink(static_cast<std::size_t>(limit));
    int n = limit;
    RecvTimed(sock, sink.data(), n, 0);
}

void AdminWebService::SendRedirect(int sock) {
    char answer[256];
    std::snprintf(answer, sizeof answer, kAdminRedirect, kVersionText, kAccountPath);
    SendText(sock, answer);
}

void AdminWebService::SendPage(int sock, const char* statusLine, const std::string& body) {
    char head[256];
    std::snprintf(head, sizeof head, kAdminPageHead, static_cast<int>(body.size()));
    std::string answer;
    answer.reserve(std::strlen(statusLine) + std::strlen(head) + body.size());
    answer.append(statusLine).append(head).append(body);
    SendAll(sock, answer.data(), static_cast<int>(answer.size()));
}

void AdminWebService::SendMessagePage(int sock, const char* statusLine, const std::string& message) {
    std::string body =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Qorvane</title></head>"
        "<body style=\"font-family:sans-serif;margin:1.5em\"><p>" +
        Escaped(message) + "</p><p><a href=\"/account\">" + Escaped(TranslateText(kTextBack)) +
        "</a></p></body></html>\n";
    SendPage(sock, statusLine, body);
}
