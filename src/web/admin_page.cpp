// Filling the account list templates.
#include "web/admin_page.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

// Cuts a template into three pieces at its two markers, compiles each piece into a list of
// literals and variables, and writes the page by walking those lists. The rows are built first,
// one per account shown, because they add to a shared Totals that the tail prints; head, rows and
// tail are then joined in page order. The segments are views into the template text, which must
// outlive the rendering. Text fields of accounts and records are HTML-escaped as they are written,
// while numbers, flags and addresses are formatted directly.
enum Variable {
    // row variables
    kUserName, kUserId, kPassword, kIpAddress, kMacAddress,
    kEnableWww, kEnableMail, kEnableTelnet, kEnableDial, kEnableFtp, kEnableSocks, kEnableOthers,
    kUsePassword, kUseIpAddress, kUseMacAddress, kAutoDisable, kEnable,
    kCheckUsePassword, kCheckUseIpAddress, kCheckUseMacAddress, kCheckAutoDisable, kCheckEnable,
    kIsGroup, kBelongsGroup, kBelongsGroupName, kWebFilterName, kTimeScheduleName,
    kConnection, kBandwidth, kDisableDate, kDisableTime, kActiveConn, kCurBandwidth,
    // page variables (the two dates above serve the head and the tail as today's date and time)
    kTotalActiveConn, kTotalActiveUser, kTotalUser, kTotalConn, kTotalBandwidth, kAdminPassword,
};

struct VariableName {
    std::string_view name;  // without the "$"
    Variable variable;
};

// A name works only in the piece whose table lists it. Anywhere else it stays in the page as plain
// text, "$" included, so a new variable needs an entry here and a case in AppendRow, or an entry
// in the head or tail table and a case in AppendPagePiece.
constexpr VariableName kRowNames[] = {
    {"username", kUserName}, {"userid", kUserId}, {"password", kPassword}, {"ipaddress", kIpAddress},
    {"macaddress", kMacAddress}, {"enablewww", kEnableWww}, {"enablemail", kEnableMail},
    {"enabletelnet", kEnableTelnet}, {"enabledial", kEnableDial}, {"enableftp", kEnableFtp},
    {"enablesocks", kEnableSocks}, {"enableothers", kEnableOthers}, {"usepassword", kUsePassword},
    {"useipaddress", kUseIpAddress}, {"usemacaddress", kUseMacAddress}, {"autodisable", kAutoDisable},
    {"enable", kEnable}, {"checkusepassword", kCheckUsePassword}, {"checkuseipaddress", kCheckUseIpAddress},
    {"checkusemacaddress", kCheckUseMacAddress}, {"checkautodisable", kCheckAutoDisable},
    {"checkenable", kCheckEnable}, {"isgroup", kIsGroup}, {"belongsgroup", kBelongsGroup},
    {"belongsgroupname", kBelongsGroupName}, {"webfiltername", kWebFilterName},
    {"timeschedulename", kTimeScheduleName}, {"connection", kConnection}, {"bandwidth", kBandwidth},
    {"disabledate", kDisableDate}, {"disabletime", kDisableTime}, {"activeconn", kActiveConn},
    {"curbandwidth", kCurBandwidth},
};
// The head knows no totals: "$totaluser" in the head is printed as it stands.
constexpr VariableName kHeadNames[] = {{"disabledate", kDisableDate}, {"disabletime", kDisableTime}};
constexpr VariableName kTailNames[] = {
    {"disabledate", kDisableDate}, {"disabletime", kDisableTime}, {"totalactiveconn", kTotalActiveConn},
    {"totalactiveuser", kTotalActiveUser}, {"totaluser", kTotalUser}, {"totalconn", kTotalConn},
    {"totalbandwidth", kTotalBandwidth}, {"adminpassword", kAdminPassword},
};

// A template piece cut at its variables, so that the row template is scanned once per page
// and not once per account.
struct Segment {
    std::string_view literal;  // text before the variable
    // An int rather than a Variable, because -1 is not one of the enumerators.
    int variable = -1;         // -1: the literal is the end of the piece
};

// At each "$" the longest name of the table that follows wins ("$enablewww" before "$enable").
template <std::size_t N>
std::vector<Segment> Compile(std::string_view piece, const VariableName (&table)[N]) {
    // The table is constant, so a copy is sorted, longest name first. The first match in the loop
    // below is then the longest one, whatever the order in which the table was written.
    std::array<VariableName, N> names;
    std::copy(std::begin(table), std::end(table), names.begin());
    std::sort(names.begin(), names.end(),
              [](const VariableName& a, const VariableName& b) { return a.name.size() > b.name.size(); });
    std::vector<Segment> segments;
    std::size_t literalStart = 0;
    // With the row table, "a$enablewwwb" has its "$" at 1; "enablewww" matches, giving {"a",
    // kEnableWww}, and literalStart becomes 11. The search goes on from there and finds nothing,
    // so the closing segment is {"b", -1}.
    for (std::size_t at = piece.find('$'); at != std::string_view::npos; at = piece.find('$', at + 1)) {
        std::string_view rest = piece.substr(at + 1);
        for (const VariableName& v : names) {
            // A prefix is enough, since no delimiter is required after a name: "$userids" is the
            // user id followed by "s". When no name fits, literalStart stays put and the "$"
            // remains part of the next literal.
            if (rest.substr(0, v.name.size()) != v.name) continue;
            segments.push_back({piece.substr(literalStart, at - literalStart), v.variable});
            literalStart = at + 1 + v.name.size();
            // The loop step searches from at + 1, so this makes it resume exactly at the first
            // character after the name.
            at = literalStart - 1;
            break;
        }
    }
    // Added even when the remaining text is empty, so a piece without variables still yields one
    // segment.
    segments.push_back({piece.substr(literalStart), -1});
    return segments;
}

// strnlen stops at the field's size, so a field filled to its last byte without a NUL is not read
// past its end. The view points into the record and is valid only as long as the record is.
std::string_view FieldText(const char* field, std::size_t size) {
    return std::string_view(field, strnlen(field, size));
}
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return FieldText(field, N);
}

void AppendNumber(std::string& out, long long value) {
    // The longest value, the lowest 64-bit number, takes 20 characters and the NUL, so snprintf
    // never truncates here and n is the true length.
    char text[24];
    int n = std::snprintf(text, sizeof text, "%lld", value);
    out.append(text, static_cast<std::size_t>(n));
}

// The address is passed on without byte swapping because inet_ntop expects s_addr in network
// order.
void AppendDotted(std::string& out, uint32_t networkOrder) {
    in_addr address{};
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) out.append(text);
}

// Any nonzero value counts as set, which lets AppendRow pass a masked bit directly: a ServiceMask
// of 6 gives '1' for the tests with 2 and 4, and '0' for the test with 8.
void AppendFlag(std::string& out, int32_t flag) { out += flag ? '1' : '0'; }
void AppendChecked(std::string& out, int32_t flag) {
    if (flag) out.append("checked");
}

// The web filter's or time schedule's name, or a blank cell when the index names none.
template <typename Record>
void AppendRecordName(std::string& out, const std::vector<Record>& records, int32_t index) {
    // The negative test must come before the cast, which would turn -1 into a huge unsigned index.
    // The range test in turn guards the access to Name.
    if (index < 0 || static_cast<std::size_t>(index) >= records.size() ||
        records[static_cast<std::size_t>(index)].Name[0] == '\0') {
        out.append("&nbsp;");
        return;
    }
    AppendHtmlEscaped(out, FieldText(records[static_cast<std::size_t>(index)].Name));
}

// The date or the time part of "YYYY-MM-DD hh:mm:ss".
std::string_view DateTimePart(const Account& a, bool time) {
    std::string_view text = FieldText(a.DisableDateTime);
    std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return time ? std::string_view() : text;
    return time ? text.substr(space + 1) : text.substr(0, space);
}

struct Totals {
    long long activeConn = 0;
    long long activeUsers = 0;
    long long users = 0;
    long long maxConn = 0;
    long long bandwidth = 0;
};

void AppendRow(std::string& out, const std::vector<Segment>& row, const Account& a, const AccountPageView& view,
               Totals& totals) {
    // Both figures are fetched once, before the segments are walked. Asking for the traffic resets
    // the account's mark, so asking per variable would give a second "$curbandwidth" in the same
    // row a different number and leave the total out of step. The mark is reset even when the row
    // template doesn't show the figure.
    const int active = view.figures.ActiveConnections(a.UserName);
    const int64_t moved = view.figures.TakeTrafficDelta(a.UserName);
    totals.activeConn += active;
    if (active > 0) ++totals.activeUsers;
    // A limit of -1 is left out of the sum: 10, -1 and 20 add up to 30, not 29. The row itself
    // still prints -1.
    if (a.MaxConn != -1) totals.maxConn += a.MaxConn;
    totals.bandwidth += moved;

    for (const Segment& s : row) {
        out.append(s.literal);
        switch (s.variable) {
            case -1: break;
            case kUserName:
            case kUserId: AppendHtmlEscaped(out, FieldText(a.UserName)); break;
            case kPassword: break;  // stored passwords never reach a page
            case kIpAddress:
                AppendDotted(out, a.IPAddressLow);
                // Equal ends are a single address and are printed once; different ends are printed
                // as "low-high".
                if (a.IPAddressHigh != a.IPAddressLow) {
                    out += '-';
                    AppendDotted(out, a.IPAddressHigh);
                }
                break;
            case kMacAddress: AppendHtmlEscaped(out, FieldText(a.MACAddress)); break;
            case kEnableWww: AppendFlag(out, a.ServiceMask & 2); break;
            case kEnableMail: AppendFlag(out, a.ServiceMask & 4); break;
            case kEnableTelnet: AppendFlag(out, a.ServiceMask & 8); break;
            case kEnableDial: AppendFlag(out, a.ServiceMask & 16); break;
            case kEnableFtp: AppendFlag(out, a.ServiceMask & 32); break;
            case kEnableSocks: AppendFlag(out, a.ServiceMask & 64); break;
            case kEnableOthers: AppendFlag(out, a.ServiceMask & 128); break;
            case kUsePassword: AppendFlag(out, a.EnableUserPassword); break;
            case kUseIpAddress: AppendFlag(out, a.EnableIPAddress); break;
            case kUseMacAddress: AppendFlag(out, a.EnableMACAddress); break;
            case kAutoDisable: AppendFlag(out, a.AutoDisable); break;
            case kEnable: AppendFlag(out, a.Enable); break;
            case kCheckUsePassword: AppendChecked(out, a.EnableUserPassword); break;
            case kCheckUseIpAddress: AppendChecked(out, a.EnableIPAddress); break;
            case kCheckUseMacAddress: AppendChecked(out, a.EnableMACAddress); break;
            case kCheckAutoDisable: AppendChecked(out, a.AutoDisable); break;
            case kCheckEnable: AppendChecked(out, a.Enable); break;
            case kIsGroup: AppendFlag(out, a.IsGroup); break;
            case kBelongsGroup: AppendFlag(out, a.BelongsGroup); break;
            case kBelongsGroupName: AppendHtmlEscaped(out, FieldText(a.BelongsGroupName)); break;
            case kWebFilterName: AppendRecordName(out, view.filters, a.WebFilter); break;
            case kTimeScheduleName: AppendRecordName(out, view.schedules, a.TimeSchedule); break;
            case kConnection: AppendNumber(out, a.MaxConn); break;
            case kBandwidth: AppendNumber(out, a.BandWidth); break;
            case kDisableDate: AppendHtmlEscaped(out, DateTimePart(a, false)); break;
            case kDisableTime: AppendHtmlEscaped(out, DateTimePart(a, true)); break;
            case kActiveConn: AppendNumber(out, active); break;
            case kCurBandwidth: AppendNumber(out, moved); break;
            // The page-wide totals share the enum but are absent from the row table, so they don't
            // arrive here.
            default: break;
        }
    }
}

void AppendPagePiece(std::string& out, const std::vector<Segment>& piece, const std::tm& now, const Totals& totals) {
    char text[32];
    for (const Segment& s : piece) {
        out.append(s.literal);
        switch (s.variable) {
            case kDisableDate:
                // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 are printed as 2024-05.
                std::snprintf(text, sizeof text, "%04d-%02d-%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
                out.append(text);
                break;
            case kDisableTime:
                std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.tm_hour, now.tm_min, now.tm_sec);
                out.append(text);
                break;
            case kTotalActiveConn: AppendNumber(out, totals.activeConn); break;
            case kTotalActiveUser: AppendNumber(out, totals.activeUsers); break;
            case kTotalUser: AppendNumber(out, totals.users); break;
            case kTotalConn: AppendNumber(out, totals.maxConn); break;
            case kTotalBandwidth: AppendNumber(out, totals.bandwidth); break;
            case kAdminPassword: break;  // never shown
            default: break;
        }
    }
}

}  // namespace

// Both markers stay in the finished page, one at the end of the head and one at the start of the
// tail, while the row holds neither. For "A<!-- body -->R<!-- tail -->Z" the row starts at 14 and
// the tail at 15. On failure out is left untouched.
bool SplitPageTemplate(std::string_view text, PageTemplate& out) {
    std::size_t body = text.find(kBodyMarker);
    if (body == std::string_view::npos) return false;
    std::size_t rowStart = body + kBodyMarker.size();
    // The search starts behind the body marker, so a tail marker that stands only before it does
    // not count.
    std::size_t tail = text.find(kTailMarker, rowStart);
    if (tail == std::string_view::npos) return false;
    out.head = text.substr(0, rowStart);
    out.row = text.substr(rowStart, tail - rowStart);
    out.tail = text.substr(tail);
    return true;
}

bool RenderAccountPage(std::string_view templateText, const AccountPageView& view, std::string& page) {
    page.clear();
    PageTemplate pieces;
    if (!SplitPageTemplate(templateText, pieces)) return false;
    // Compiling happens before any value is filled in, and values are not scanned again: an
    // account named "$userid" appears under just that name.
    const std::vector<Segment> head = Compile(pieces.head, kHeadNames);
    const std::vector<Segment> row = Compile(pieces.row, kRowNames);
    const std::vector<Segment> tail = Compile(pieces.tail, kTailNames);

    Totals totals;
    // Counts the whole list, whereas the other totals add up only the rows that are shown.
    totals.users = static_cast<long long>(view.accounts.size());
    std::string rows;
    // Only an estimate to spare reallocations; the string grows if the values need more room.
    rows.reserve(view.administrator ? view.accounts.size() * (pieces.row.size() + 128) : pieces.row.size() + 512);
    for (const Account& a : view.accounts) {
        if (!view.administrator) {
            std::string_view name = FieldText(a.UserName);
            // The lengths are compared first because strncasecmp looks at name.size() characters
            // only: without this "bob" would match the login "bobby". It also keeps the comparison
            // inside loginName, which need not end in a NUL.
            if (name.size() != view.loginName.size() ||
                strncasecmp(name.data(), view.loginName.data(), name.size()) != 0)
                continue;
        }
        AppendRow(rows, row, a, view, totals);
    }
    page.reserve(pieces.head.size() + rows.size() + pieces.tail.size() + 64);
    AppendPagePiece(page, head, view.now, totals);
    page.append(rows);
    // Must follow the row loop, since the totals are complete only then.
    AppendPagePiece(page, tail, view.now, totals);
    return true;
}

void AppendHtmlEscaped(std::string& out, std::string_view text) {
    // One pass over the input, so the "&" of an entity just written is not escaped again. Both
    // kinds of quote are replaced, so a value cannot end the attribute it stands in.
    for (char c : text) {
        switch (c) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"': out.append("&quot;"); break;
            case '\'': out.append("&#39;"); break;
            default: out += c;
        }
    }
}
