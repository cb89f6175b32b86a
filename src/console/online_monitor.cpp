// The On-line monitor's window and its rounds of questions to the engine.
#include "console/online_monitor.h"

#include <arpa/inet.h>
#include <strings.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>

#include "accounts/account_manager.h"
#include "config/profile_file.h"
#include "config/settings.h"
#include "console/click_label.h"
#include "console/console_icons.h"
#include "console/engine_link.h"
#include "console/flow_stats.h"
#include "console/log_actions.h"
#include "console/log_analysis_dialog.h"
#include "console/message_boxes.h"
#include "console/send_message_dialog.h"
#include "console/ui_text.h"
#include "host/channel_messages.h"
#include "host/console_session.h"
#include "platform/open_document.h"

namespace {

// Both the timer's period and, through kRoundBudget, the longest time a round goes on asking.
constexpr int kRoundMs = 2000;
// The counts follow each new log line, but a burst of lines asks the engine for them at most
// once in this time: a flood of requests must not become a flood of questions to the engine.
constexpr int kCountsGapMs = 200;
// A round stops asking once it has taken this long: each answer of a stalled engine waits for
// the reply limit, and a round over many accounts would hold the link (and every other dialog's
// requests behind it) for many times that. The accounts not reached keep their figures.
constexpr auto kRoundBudget = std::chrono::milliseconds(kRoundMs);
// The account list's name cells carry the account's index under this role, so a row can still be
// matched to its account after sorting.
constexpr int kIndexRole = Qt::UserRole;
constexpr const char* kWidthSection = "ListWidth";
constexpr const char* kWidthKeys[3] = {"UserInfo1", "UserInfo2", "UserInfo3"};
// The 0 belongs to the hidden bytes column; LoadWidths skips widths of 0.
const std::vector<int> kDefaultWidths[3] = {{60, 70, 100, 200}, {70, 100, 100, 100, 0}, {100, 100, 100}};
// The column of each list that holds the client address.
constexpr int kAddressColumn[3] = {2, 1, 0};

// The order must match the object names in the constructor and the labels in ApplyLanguage, which
// fill buttons_ by the same index.
enum Button { kSendButton, kFlowButton, kAnalysisButton, kClearButton, kCloseButton };

// The item belongs to nobody until setItem hands it to a table.
QTableWidgetItem* Cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// Reuses the item already in place and writes only a changed text, so a round that brings the same
// figures leaves the cell alone and the data stored with the item survives.
void SetCell(QTableWidget* list, int row, int column, const QString& text) {
    if (QTableWidgetItem* item = list->item(row, column)) {
        if (item->text() != text) item->setText(text);
        return;
    }
    list->setItem(row, column, Cell(text));
}

QString CellText(const QTableWidget* list, int row, int column) {
    const QTableWidgetItem* item = list->item(row, column);
    return item ? item->text() : QString();
}

// Replies are 32-bit; byte counts past 2 GiB come back negative and are shown unsigned.
QString ByteCount(int32_t reply) { return QString::number(static_cast<uint32_t>(reply)); }

std::string UserField(const std::string& name) { return TextField(name, kUserNameField); }

// Asks the engine for its clients and waits for the answer, so it is called from jobs posted to
// the link. Without a session, or when the request fails, the list is empty, which the caller
// cannot tell from an engine without clients.
std::vector<ClientRow> AskClientRows(EngineLink* link) {
    std::vector<ClientRow> rows;
    ConsoleSession* session = link->Session();
    if (!session) return rows;
    std::vector<uint32_t> addresses;
    std::vector<int> counts;
    std::vector<std::string> names;
    if (!session->Endpoint().RequestClientList(addresses, counts, names)) return rows;
    // The reply comes as three parallel lists; the shortest one sets the number of rows.
    for (std::size_t i = 0; i < addresses.size() && i < counts.size() && i < names.size(); ++i)
        rows.push_back({DottedAddress(addresses[i]), counts[i], names[i]});
    return rows;
}

// Four bytes holding the address. For a text that is not an address they stay zero.
std::string KillPayload(const std::string& dotted) {
    std::string payload(4, '\0');
    if (auto host = ParseDottedAddress(dotted)) {
        const uint32_t stored = htonl(*host);  // as sessions store it: network order
        std::memcpy(payload.data(), &stored, 4);
    }
    return payload;
}

}  // namespace

// Builds the widgets once; Run then fills and shows them for each opening. While the window is
// open, two paths bring in data. The timer and a change of tab call Refresh, which posts a round
// of questions to the link and gets the answers back in ApplyRound. New log lines come in through
// AddLogLine, which adds the row and asks for just the two counts. Answers return as queued calls,
// so widgets are touched on the GUI thread alone.
OnlineMonitor::OnlineMonitor(EngineLink* link, QWidget* parent) : QDialog(parent), link_(link) {
    setObjectName("onlineMonitor");
    setWindowIcon(ProgramIcon());
    auto* column = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    icon_ = new ClickLabel(this);
    icon_->setObjectName("monitorIcon");
    icon_->setPixmap(ProgramIcon().pixmap(32, 32));
    connect(icon_, &ClickLabel::doubleClicked, this, &OnlineMonitor::OnIconDoubleClicked);
    sessionsText_ = new QLabel(this);
    sessions_ = new QLabel("0", this);
    sessions_->setObjectName("sessionsCount");
    usersText_ = new QLabel(this);
    users_ = new QLabel("0", this);
    users_->setObjectName("usersCount");
    stopScroll_ = new QCheckBox(this);
    stopScroll_->setObjectName("stopScroll");
    top->addWidget(icon_);
    top->addSpacing(8);
    top->addWidget(sessionsText_);
    top->addWidget(sessions_);
    top->addSpacing(16);
    top->addWidget(usersText_);
    top->addWidget(users_);
    top->addStretch(1);
    top->addWidget(stopScroll_);
    column->addLayout(top);

    BuildLists();
    column->addWidget(tabs_, 1);

    auto* bottom = new QHBoxLayout;
    const char* names[5] = {"sendMessage", "flowStats", "logAnalysis", "clearLogs", "closeMonitor"};
    for (int i = 0; i < 5; ++i) {
        buttons_[i] = new QPushButton(this);
        buttons_[i]->setObjectName(names[i]);
        // Otherwise Enter would press one of these buttons, as push buttons in a dialog are
        // auto-default.
        buttons_[i]->setAutoDefault(false);
        if (i == kCloseButton) bottom->addStretch(1);
        bottom->addWidget(buttons_[i]);
    }
    connect(buttons_[kSendButton], &QPushButton::clicked, this, &OnlineMonitor::SendMessageToSelected);
    connect(buttons_[kFlowButton], &QPushButton::clicked, this, [this] { OpenFlowStats(link_); });
    connect(buttons_[kAnalysisButton], &QPushButton::clicked, this, [this] { RunLogAnalysisDialog(this); });
    connect(buttons_[kClearButton], &QPushButton::clicked, this, &OnlineMonitor::ClearLogs);
    connect(buttons_[kCloseButton], &QPushButton::clicked, this, &OnlineMonitor::CloseAndKeepWidths);
    column->addLayout(bottom);

    timer_ = new QTimer(this);
    // Connected here but started by Run, so no rounds are asked while the window is closed.
    connect(timer_, &QTimer::timeout, this, &OnlineMonitor::Refresh);
    countsGap_ = new QTimer(this);
    countsGap_->setSingleShot(true);
    countsGap_->setInterval(kCountsGapMs);
    // End of the gap. If lines came in meanwhile, the counts are asked once more and a new gap
    // begins; if not, the timer rests and the next line asks at once.
    connect(countsGap_, &QTimer::timeout, this, [this] {
        if (!countsWanted_) return;
        countsWanted_ = false;
        RefreshCounts();
        countsGap_->start();
    });
    // Needs the tabs, lists and buttons made above, since it sets the texts of all of them.
    ApplyLanguage();
    resize(600, 420);
}

QTableWidget* OnlineMonitor::MakeList(const char* name) {
    auto* list = new QTableWidget(this);
    list->setObjectName(name);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    list->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    list->horizontalHeader()->setHighlightSections(false);
    // Keeps the last column at its own width, so the stored width applies to it as well.
    list->horizontalHeader()->setStretchLastSection(false);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    return list;
}

void OnlineMonitor::BuildLists() {
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("monitorTabs");
    const char* names[3] = {"logList", "accountList", "ipList"};
    const int columns[3] = {4, 5, 3};
    // Tabs are added in the order of lists_, so a tab's index is also the index of its list, its
    // width key and its address column. Other methods rely on this when they use currentIndex()
    // directly.
    for (int tab = 0; tab < 3; ++tab) {
        lists_[tab] = MakeList(names[tab]);
        lists_[tab]->setColumnCount(columns[tab]);
        tabs_->addTab(lists_[tab], QString());
        connect(lists_[tab], &QWidget::customContextMenuRequested, this,
                [this, tab](const QPoint& at) { ShowMenu(static_cast<Tab>(tab), at); });
    }
    // The bytes of today are kept with the row but not shown.
    lists_[kAccountTab]->setColumnHidden(kAccountBytes, true);
    lists_[kAccountTab]->horizontalHeader()->setSectionsClickable(true);
    connect(lists_[kAccountTab]->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &OnlineMonitor::SortAccounts);
    // Connected after the tabs are added, so inserting the first one does not trigger it.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        rememberedTab_ = index;
        // A list that was not shown has not been refreshed: it is asked for at once.
        if (isVisible() && index != kLogTab) Refresh();
    });
}

// Run calls this again at each opening, so a language changed in between shows up then.
void OnlineMonitor::ApplyLanguage() {
    setWindowTitle(Tr("Connection information"));
    tabs_->setTabText(kLogTab, Tr("Log"));
    tabs_->setTabText(kAccountTab, Tr("Account"));
    tabs_->setTabText(kIpTab, Tr("IP"));
    sessionsText_->setText(Tr("Connections:"));
    usersText_->setText(Tr("Users:"));
    stopScroll_->setText(Tr("Stop Scroll"));
    const char* labels[5] = {"Send Message", "Flow Stats", "Log Analysis", "Clear Logs", "Close"};
    for (int i = 0; i < 5; ++i) buttons_[i]->setText(Tr(labels[i]));
    SetHeaders();
}

void OnlineMonitor::SetHeaders() {
    lists_[kLogTab]->setHorizontalHeaderLabels(TrResourceList(120));
    lists_[kAccountTab]->setHorizontalHeaderLabels(
        {Tr("User Name"), Tr("IP Address"), Tr("Connections"), Tr("Bandwidth"), Tr("Bytes")});
    lists_[kIpTab]->setHorizontalHeaderLabels({Tr("IP Address"), Tr("Connections"), Tr("Username")});
}

void OnlineMonitor::LoadWidths() {
    for (int tab = 0; tab < 3; ++tab) {
        const std::string stored = ReadProfileString(Settings::IniPath(), kWidthSection, kWidthKeys[tab], "");
        // An entry that was never stored reads as an empty text, which leaves all the defaults in
        // place.
        const std::vector<int> widths = ParseWidths(stored, kDefaultWidths[tab]);
        for (std::size_t c = 0; c < widths.size(); ++c)
            if (widths[c] > 0) lists_[tab]->setColumnWidth(static_cast<int>(c), widths[c]);
    }
}

void OnlineMonitor::SaveWidths() {
    for (int tab = 0; tab < 3; ++tab) {
        std::vector<int> widths;
        for (int c = 0; c < lists_[tab]->columnCount(); ++c)
            widths.push_back(lists_[tab]->isColumnHidden(c) ? 0 : lists_[tab]->columnWidth(c));
        WriteProfileString(Settings::IniPath(), kWidthSection, kWidthKeys[tab], JoinWidths(widths));
    }
}

// Shows the window and returns when it is closed. The object can be run again, so everything left
// from the last opening is cleared first, except the remembered tab. The lists are filled before
// exec; answers of the engine arrive once exec runs the event loop.
void OnlineMonitor::Run() {
    for (QTableWidget* list : lists_) list->setRowCount(0);
    // With no column remembered, the first click on any heading sorts upwards.
    sortColumn_ = -1;
    sortDescending_ = false;
    stopScroll_->setChecked(false);
    // Without old totals the first round shows the engine's own delta; otherwise the traffic of
    // the whole time the window was closed would appear as one round's bandwidth.
    lastTotals_.clear();
    ApplyLanguage();
    LoadWidths();
    // Zeros stand here until the answer to the next call arrives.
    ShowCounts(0, 0);
    RefreshCounts();
    LoadLogTail();
    FillAccounts();
    // The window is not visible yet, so the tab's change handler does not refresh; the call below
    // does it for the lists that need a round.
    tabs_->setCurrentIndex(rememberedTab_);
    timer_->start(kRoundMs);
    if (rememberedTab_ != kLogTab) Refresh();
    exec();
    // The window object lives on after closing, so its timers must be stopped by hand. An answer
    // still on its way is applied later and clears its pending flag, so the next opening is not
    // blocked.
    timer_->stop();
    countsGap_->stop();
    countsWanted_ = false;
    rememberedTab_ = tabs_->currentIndex();
}

void OnlineMonitor::LoadLogTail() {
    std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &today);
    // Binary mode keeps the file offsets below exact in bytes.
    std::ifstream in(TodayLogPath(gSettings.LogPath, gSettings.NewLogDaily != 0, date), std::ios::binary);
    if (!in) return;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) return;
    // A file of 50000 bytes is read from 29520; one smaller than kLogTailBytes from its start.
    const std::streamoff start =
        std::max<std::streamoff>(0, size - static_cast<std::streamoff>(kLogTailBytes));
    in.seekg(start);
    std::string tail(static_cast<std::size_t>(size - start), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    // The file can change between measuring and reading, so the text is cut to what was really
    // read.
    tail.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    // No trim is needed: Run has emptied the list, and at most 20 lines come back, below the limit
    // of 40 rows.
    for (const std::string& line : LogTailLines(tail)) AddLogRow(QString::fromStdString(line), false);
}

// Makes one row per account with zeros as session and bandwidth figures, which the first round on
// this tab replaces. The rows are not rebuilt until the next Run, so accounts added while the
// window is open do not appear.
void OnlineMonitor::FillAccounts() {
    std::vector<Account> accounts;
    AccountManager::Instance().GetAccounts(accounts);
    QTableWidget* list = lists_[kAccountTab];
    list->setRowCount(static_cast<int>(accounts.size()));
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const Account& a = accounts[i];
        const int row = static_cast<int>(i);
        // The name sits in a fixed-size array; strnlen stops at its end even if no terminating
        // zero is there.
        QTableWidgetItem* name =
            Cell(QString::fromStdString(std::string(a.UserName, strnlen(a.UserName, sizeof a.UserName))));
        // The account's position in the list from GetAccounts. Refresh looks the account up by it
        // in a fresh copy.
        name->setData(kIndexRole, row);
        list->setItem(row, kAccountName, name);
        list->setItem(row, kAccountAddress, Cell(QString::fromStdString(DottedAddress(a.IPAddressLow))));
        list->setItem(row, kAccountConnections, Cell("0/0"));
        list->setItem(row, kAccountBandwidth, Cell("0"));
        list->setItem(row, kAccountBytes, Cell(QString::number(a.received + a.sent)));
    }
}

// Adds the row at once but limits the questions. Of 50 lines within 200 ms the first asks for the
// counts, the other 49 just set countsWanted_, and the end of the gap asks one more time.
void OnlineMonitor::AddLogLine(const QString& line) {
    AddLogRow(line, true);
    if (countsGap_->isActive()) {
        countsWanted_ = true;
        return;
    }
    RefreshCounts();
    countsGap_->start();
}

// Appends one parsed line as a row; a line that ParseLogLine refuses changes nothing, not even by
// trimming.
void OnlineMonitor::AddLogRow(const QString& line, bool trim) {
    const std::optional<MonitorLogRow> row = ParseLogLine(line.toStdString());
    if (!row) return;
    QTableWidget* list = lists_[kLogTab];
    const bool stopped = stopScroll_->isChecked();
    if (trim) {
        // Trimmed before the insertion: at 40 rows 35 go, and the list then stands at 6.
        if (const int drop = LogRowsToDrop(list->rowCount(), stopped); drop > 0) {
            // Must be read before the removal shifts the rows. With row 2500 at the top and 2000
            // dropped, row 500 is scrolled back to the top. rowAt gives -1 when there is no row
            // there, which the max below turns into 0.
            const int firstShown = list->rowAt(0);
            list->model()->removeRows(0, drop);
            // Stopped, the rows being read stay in view when older ones are cut above them.
            if (stopped)
                if (QTableWidgetItem* first = list->item(std::max(0, firstShown - drop), 0))
                    list->scrollToItem(first, QAbstractItemView::PositionAtTop);
        }
    }
    const int at = list->rowCount();
    list->insertRow(at);
    const std::string* cells[4] = {&row->time, &row->user, &row->address, &row->action};
    for (int c = 0; c < 4; ++c) list->setItem(at, c, Cell(QString::fromStdString(*cells[c])));
    if (!stopped) list->scrollToBottom();
}

void OnlineMonitor::ShowCounts(int sessions, int users) {
    sessions_->setText(QString::number(sessions));
    users_->setText(QString::number(users));
}

// Asks for the two counts apart from a full round. A request left out here is not lost: a running
// round brings the same counts, and a pending question will deliver its own.
void OnlineMonitor::RefreshCounts() {
    // Counts asked while other questions are still out would only queue behind them.
    if (!link_ || countsPending_ || roundPending_) return;
    // The window may be destroyed before the answer comes; the guarded pointer is then null and
    // the answer is dropped.
    QPointer<OnlineMonitor> self(this);
    EngineLink* link = link_;
    // The job works on its copy of link and leaves the window alone. If Post refuses it, the flag
    // stays false and a later call can try again. The queued answer cannot run before this
    // assignment is done, because this function is itself running on the GUI thread.
    countsPending_ = link_->Post([self, link] {
        const int sessions = link->Request(kSessionCount);
        const int users = link->Request(kOnlineUserCount);
        QMetaObject::invokeMethod(
            qApp,
            [self, sessions, users] {
                if (!self) return;
                // Has to be cleared with every answer, or no counts would be asked again outside
                // the rounds.
                self->countsPending_ = false;
                self->ShowCounts(sessions, users);
            },
            Qt::QueuedConnection);
    });
}

// Collects on the GUI thread what the shown tab needs, then lets the posted job do the waiting.
// The two counts are part of every round, whatever the tab; on the Log tab they are all it asks.
void OnlineMonitor::Refresh() {
    // One round at a time: a slow engine makes rounds fewer, not a queue of them.
    if (!link_ || roundPending_) return;
    Round round;
    round.accounts = tabs_->currentIndex() == kAccountTab;
    round.clients = tabs_->currentIndex() == kIpTab;
    std::vector<std::string> names;
    if (round.accounts) {
        // A fresh copy of the accounts: the rows keep the index they were made with.
        std::vector<Account> accounts;
        AccountManager::Instance().GetAccounts(accounts);
        QTableWidget* list = lists_[kAccountTab];
        for (int row = 0; row < list->rowCount(); ++row) {
            const QTableWidgetItem* item = list->item(row, kAccountName);
            const int index = item ? item->data(kIndexRole).toInt() : -1;
            // The account list may have become shorter since the rows were made; such rows are
            // left out and keep their last figures.
            if (index < 0 || index >= static_cast<int>(accounts.size())) continue;
            const Account& a = accounts[static_cast<std::size_t>(index)];
            AccountFigures f;
            f.index = index;
            f.maxConn = a.MaxConn;
            // Stays empty for an account not yet answered in this opening, which makes the job ask
            // for the engine's delta.
            if (auto seen = lastTotals_.find(index); seen != lastTotals_.end()) f.previous = seen->second;
            round.figures.push_back(f);
            // names runs parallel to round.figures: both grow in the same pass, after the check
            // that may skip a row.
            names.emplace_back(a.UserName, strnlen(a.UserName, sizeof a.UserName));
        }
    }
    QPointer<OnlineMonitor> self(this);
    EngineLink* link = link_;
    // Captures everything by value, and is mutable because the answers are written into its own
    // copy of round.
    roundPending_ = link_->Post([self, link, round, names]() mutable {
        const auto started = std::chrono::steady_clock::now();
        round.sessions = link->Request(kSessionCount);
        round.users = link->Request(kOnlineUserCount);
        for (std::size_t i = 0; i < round.figures.size(); ++i) {
            // Checked before each account, so an answer already being waited for can still run
            // past the budget. Accounts after the break keep asked false, and ApplyRound passes
            // over them.
            if (std::chrono::steady_clock::now() - started > kRoundBudget) break;
            AccountFigures& f = round.figures[i];
            f.asked = true;
            const std::string field = UserField(names[i]);
            f.sessions = link->Request(kUserSessionCount, field);
            // The engine's delta is only needed while there is no total to compare with.
            if (!f.previous) f.delta = static_cast<uint32_t>(link->Request(kTrafficDelta, field));
            f.bytes = static_cast<uint32_t>(link->Request(kUserTotal, field));
        }
        // When the time is used up, clients is switched off, so ApplyRound leaves the address list
        // as it is instead of emptying it.
        if (round.clients && std::chrono::steady_clock::now() - started <= kRoundBudget)
            round.clientRows = AskClientRows(link);
        else
            round.clients = false;
        QMetaObject::invokeMethod(
            qApp,
            [self, round] {
                if (self) self->ApplyRound(round);
            },
            Qt::QueuedConnection);
    });
}

// Puts a finished round on screen. It goes by what the round asked for, not by the tab shown now,
// since the user may have switched tabs meanwhile.
void OnlineMonitor::ApplyRound(const Round& round) {
    // Comes first so that a slot connected to refreshed can start the next round.
    roundPending_ = false;
    ShowCounts(round.sessions, round.users);
    if (round.accounts) {
        QTableWidget* list = lists_[kAccountTab];
        for (int row = 0; row < list->rowCount(); ++row) {
            const QTableWidgetItem* item = list->item(row, kAccountName);
            if (!item) continue;
            const int index = item->data(kIndexRole).toInt();
            // Matched by the stored index, not by row number: the list may have been sorted while
            // the round was out.
            auto f = std::find_if(round.figures.begin(), round.figures.end(),
                                  [index](const AccountFigures& x) { return x.index == index; });
            if (f == round.figures.end() || !f->asked) continue;
            SetCell(list, row, kAccountConnections,
                    QString::fromStdString(ConnectionsCell(f->sessions, f->maxConn)));
            SetCell(list, row, kAccountBandwidth,
                    QString::number(BytesSinceLastRound(f->previous, f->bytes, f->delta)));
            // Becomes the previous total of the next round. Accounts that were not asked keep
            // their older total, so their next figure covers more than one round.
            lastTotals_[index] = f->bytes;
            SetCell(list, row, kAccountBytes, QString::number(f->bytes));
        }
    }
    if (round.clients) ShowClientRows(round.clientRows);
    emit refreshed();
}

// Uses the table itself as the record of what was shown: its cells are read back, merged with the
// new list and written out again.
void OnlineMonitor::ShowClientRows(const std::vector<ClientRow>& listed) {
    QTableWidget* list = lists_[kIpTab];
    std::vector<ClientRow> shown;
    for (int row = 0; row < list->rowCount(); ++row)
        shown.push_back({CellText(list, row, 0).toStdString(), CellText(list, row, 1).toInt(),
                         CellText(list, row, 2).toStdString()});
    // Noted before the rows change, because an address can end up in another row when rows above
    // it go.
    const QString selected = list->currentRow() >= 0 ? CellText(list, list->currentRow(), 0) : QString();
    const std::vector<ClientRow> merged = MergeClientRows(shown, listed);
    list->setRowCount(static_cast<int>(merged.size()));
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const int row = static_cast<int>(i);
        SetCell(list, row, 0, QString::fromStdString(merged[i].address));
        SetCell(list, row, 1, QString::number(merged[i].sessions));
        SetCell(list, row, 2, QString::fromStdString(merged[i].userName));
        // The row is selected again just when the address has moved; otherwise a selection of
        // several rows would shrink to one at each round.
        if (!selected.isEmpty() && merged[i].address == selected.toStdString() && list->currentRow() != row)
            list->selectRow(row);
    }
}

// A second click on the same heading turns the order round; another heading starts upwards again.
// Later rounds change the figures without sorting anew.
void OnlineMonitor::SortAccounts(int column) {
    if (column == sortColumn_)
        sortDescending_ = !sortDescending_;
    else
        sortDescending_ = false;
    sortColumn_ = column;
    QTableWidget* list = lists_[kAccountTab];
    // takeItem hands the items over to this function, so each must be put back below or it would
    // leak. Moving whole items also takes the account index along with the name.
    std::vector<std::vector<QTableWidgetItem*>> rows(static_cast<std::size_t>(list->rowCount()));
    for (int row = 0; row < list->rowCount(); ++row)
        for (int c = 0; c < list->columnCount(); ++c)
            rows[static_cast<std::size_t>(row)].push_back(list->takeItem(row, c));
    const bool descending = sortDescending_;
    // Equal rows keep their present order, in both directions. The comparison must stay strict:
    // answering true for equal cells would break the sort's requirements.
    std::stable_sort(rows.begin(), rows.end(), [column, descending](const auto& a, const auto& b) {
        const std::string x = a[static_cast<std::size_t>(column)]
                                  ? a[static_cast<std::size_t>(column)]->text().toStdString()
                                  : "";
        const std::string y = b[static_cast<std::size_t>(column)]
                                  ? b[static_cast<std::size_t>(column)]->text().toStdString()
                                  : "";
        const int order = CompareAccountCells(column, x, y);
        return descending ? order > 0 : order < 0;
    });
    for (std::size_t row = 0; row < rows.size(); ++row)
        for (std::size_t c = 0; c < rows[row].size(); ++c)
            list->setItem(static_cast<int>(row), static_cast<int>(c), rows[row][c]);
}

// The address in the top row of the first selected range, or an empty text with nothing selected.
// The column differs from tab to tab.
QString OnlineMonitor::SelectedAddress() const {
    const int tab = tabs_->currentIndex();
    const QTableWidget* list = lists_[tab];
    const QList<QTableWidgetSelectionRange> ranges = list->selectedRanges();
    if (ranges.isEmpty()) return QString();
    return CellText(list, ranges.first().topRow(), kAddressColumn[tab]);
}

void OnlineMonitor::ShowMenu(Tab tab, const QPoint& at) {
    QTableWidget* list = lists_[tab];
    if (list->selectedRanges().isEmpty()) return;
    QMenu menu(this);
    menu.addAction(Tr("&Copy"), this, &OnlineMonitor::CopySelected);
    // Log rows record past requests, so killing is offered just for the two other lists.
    if (tab != kLogTab) menu.addAction(Tr("&Kill Connections"), this, &OnlineMonitor::KillSelected);
    // The position comes in coordinates of the list's viewport, not of the whole widget with its
    // headings.
    menu.exec(list->viewport()->mapToGlobal(at));
}

void OnlineMonitor::CopySelected() {
    const QTableWidget* list = lists_[tabs_->currentIndex()];
    const QList<QTableWidgetSelectionRange> ranges = list->selectedRanges();
    if (ranges.isEmpty()) return;
    // The first selected row, in the order the list shows.
    int first = ranges.first().topRow();
    for (const QTableWidgetSelectionRange& r : ranges) first = std::min(first, r.topRow());
    std::vector<std::string> cells;
    // Hidden columns are copied too, so a row of the account list ends with the bytes of today.
    for (int c = 0; c < list->columnCount(); ++c) cells.push_back(CellText(list, first, c).toStdString());
    QApplication::clipboard()->setText(QString::fromStdString(CopiedRow(cells)));
}

// Reads the selected row here on the GUI thread, then finds and kills the connections in a job on
// the link. Exactly one of the two names below is used, depending on the tab.
void OnlineMonitor::KillSelected() {
    const int tab = tabs_->currentIndex();
    const QTableWidget* list = lists_[tab];
    const QList<QTableWidgetSelectionRange> ranges = list->selectedRanges();
    if (!link_ || ranges.isEmpty() || tab == kLogTab) return;
    const int row = ranges.first().topRow();
    // An account's connections are found by its user name among the engine's clients; an
    // address row names its client directly.
    const std::string account =
        tab == kAccountTab ? CellText(list, row, kAccountName).toStdString() : std::string();
    const std::string address = tab == kIpTab ? CellText(list, row, 0).toStdString() : std::string();
    QPointer<OnlineMonitor> self(this);
    EngineLink* link = link_;
    const bool posted = link_->Post([self, link, account, address] {
        std::vector<std::string> targets;
        if (!address.empty()) targets.push_back(address);
        // One account can be connected from several addresses, and each becomes a target. Names
        // are compared without regard to case, so "Bob" also finds "bob".
        if (!account.empty())
            for (const ClientRow& c : AskClientRows(link))
                if (strcasecmp(c.userName.c_str(), account.c_str()) == 0) targets.push_back(c.address);
        int killed = 0;
        // The replies are added up to the figure that the killed signal reports.
        for (const std::string& target : targets) killed += link->Request(kKillClient, KillPayload(target));
        QMetaObject::invokeMethod(
            qApp,
            [self, killed] {
                if (!self) return;
                self->lastKilled_ = killed;
                emit self->killed(killed);
                // Brings the lists up to date without waiting for the timer; it does nothing if a
                // round is already out.
                self->Refresh();
            },
            Qt::QueuedConnection);
    });
    // The job was not accepted, so no answer will come; the beep is the only sign the user gets.
    if (!posted) QApplication::beep();
}

void OnlineMonitor::SendMessageToSelected() { RunSendMessageDialog(this, link_, SelectedAddress()); }

void OnlineMonitor::ClearLogs() {
    // Anything but Yes leaves the files and the list untouched. The leading :: below is needed
    // because the plain name would find this method instead of the free function.
    if (!AskYesNo(this, TrResource(114), TrResource(122), "clearLogsQuestion")) return;
    ::ClearLogs(gSettings.LogPath);
    lists_[kLogTab]->setRowCount(0);
}

void OnlineMonitor::OnIconDoubleClicked(Qt::KeyboardModifiers keys) {
    // Tests for Ctrl among the keys held, so Ctrl together with Shift opens the log as well.
    if (keys & Qt::ControlModifier) {
        OpenDocument(gSettings.LogPath);
        return;
    }
    // Steps to the next tab and from the last back to the first: (2 + 1) % 3 is 0.
    tabs_->setCurrentIndex((tabs_->currentIndex() + 1) % 3);
}

// The Close button's way out, and the one place that stores the column widths. accept() then ends
// the exec that Run is waiting in.
void OnlineMonitor::CloseAndKeepWidths() {
    SaveWidths();
    accept();
}

void OnlineMonitor::reject() {
    // Escape and the window's close leave the stored widths as they were.
    QDialog::reject();
}
