// The account list page of the web administration: a template cut into head, row template and
// tail, filled with the accounts' fields and live figures. Pure: the figures come through an
// interface and the clock reading is given, so the page can be built without sockets.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account.h"

inline constexpr std::string_view kBodyMarker = "<!-- body -->";
inline constexpr std::string_view kTailMarker = "<!-- tail -->";

// A template's three pieces: the head up to and including the body marker, the row template
// between the markers, the tail from the tail marker to the end.
struct PageTemplate {
    std::string_view head;
    std::string_view row;
    std::string_view tail;
};

// False when the template lacks either marker or has them in the wrong order.
bool SplitPageTemplate(std::string_view text, PageTemplate& out);

// The live figures of an account, asked once per shown row.
class AccountFigures {
  public:
    virtual ~AccountFigures() = default;
    // Current sessions of this user name.
    virtual int ActiveConnections(const char* userName) = 0;
    // Bytes moved since the previous such question; asking resets the account's mark.
    virtual int64_t TakeTrafficDelta(const char* userName) = 0;
};

struct AccountPageView {
    const std::vector<Account>& accounts;
    const std::vector<WebFilterRecord>& filters;
    const std::vector<TimeSchedule>& schedules;
    // The administrator sees every account, anybody else only the one named loginName.
    bool administrator = false;
    std::string_view loginName;
    std::tm now{};
    AccountFigures& figures;
};

// Builds the page into page. False (page empty) when the template lacks its markers.
bool RenderAccountPage(std::string_view templateText, const AccountPageView& view, std::string& page);

// Text made safe for HTML content and quoted attribute values.
void AppendHtmlEscaped(std::string& out, std::string_view text);
