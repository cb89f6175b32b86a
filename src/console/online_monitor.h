// The On-line monitor: the request log as it is written, the accounts with their connections
// and traffic, and the client addresses with their connection counts; from it the
// administrator sends messages, ends a client's connections, opens the traffic file and the
// log analysis and deletes the log files. Every figure comes from the engine through the
// link's worker, so the window never waits on the engine.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <optional>
#include <unordered_map>
#include <vector>

#include "console/monitor_rows.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTimer;
class ClickLabel;
class EngineLink;

class OnlineMonitor : public QDialog {
    Q_OBJECT
  public:
    enum Tab { kLogTab, kAccountTab, kIpTab };

    OnlineMonitor(EngineLink* link, QWidget* parent);

    // Fills the lists afresh and shows the monitor modally until it closes; the chosen tab is
    // kept for the next opening.
    void Run();
    // A request-log line from the engine; called on the user-interface thread.
    void AddLogLine(const QString& line);
    // Re-applies the language to every text.
    void ApplyLanguage();

    QTabWidget* Tabs() const { return tabs_; }
    QTableWidget* List(Tab tab) const { return lists_[tab]; }
    QLabel* SessionsCount() const { return sessions_; }
    QLabel* UsersCount() const { return users_; }
    QCheckBox* StopScroll() const { return stopScroll_; }
    // The last message of the kill action, for tests: how many connections the engine ended.
    int LastKilled() const { return lastKilled_; }
    // Runs one round of the timer now.
    void Refresh();
    // Sorts the account list as a click on the header of column does.
    void SortAccounts(int column);
    // Ends every connection of the selected row's client (IP tab) or account (Account tab).
    void KillSelected();
    void CopySelected();
    void SendMessageToSelected();
    void ClearLogs();
    // Escape and the window's close: the stored widths stay as they were.
    void reject() override;

  signals:
    // A timer round's answers have been shown.
    void refreshed();
    // The engine has answered a kill.
    void killed(int connections);

  private:
    struct AccountFigures {
        int index = 0;
        int sessions = 0;
        int maxConn = 0;
        int64_t delta = 0;
        uint32_t bytes = 0;
        std::optional<uint32_t> previous;  // the total of the round before
        bool asked = false;                // false: the round ran out of time before this account
    };
    struct Round {
        int sessions = 0, users = 0;
        bool accounts = false, clients = false;
        std::vector<AccountFigures> figures;
        std::vector<ClientRow> clientRows;
    };

    void BuildLists();
    QTableWidget* MakeList(const char* name);
    void SetHeaders();
    void LoadWidths();
    void SaveWidths();
    void LoadLogTail();
    void FillAccounts();
    void AddLogRow(const QString& line, bool trim);
    void ShowCounts(int sessions, int users);
    void RefreshCounts();
    void ApplyRound(const Round& round);
    void ShowClientRows(const std::vector<ClientRow>& rows);
    void OnIconDoubleClicked(Qt::KeyboardModifiers keys);
    void ShowMenu(Tab tab, const QPoint& at);
    void CloseAndKeepWidths();
    QString SelectedAddress() const;

    EngineLink* link_;
    QTabWidget* tabs_ = nullptr;
    QTableWidget* lists_[3] = {};
    ClickLabel* icon_ = nullptr;
    QLabel* sessionsText_ = nullptr;
    QLabel* usersText_ = nullptr;
    QLabel* sessions_ = nullptr;
    QLabel* users_ = nullptr;
    QCheckBox* stopScroll_ = nullptr;
    QPushButton* buttons_[5] = {};
    QTimer* timer_ = nullptr;
    QTimer* countsGap_ = nullptr;  // running: the counts were asked for a new line a moment ago
    bool countsWanted_ = false;    // lines came during the gap: ask once more when it ends
    int rememberedTab_ = kLogTab;
    int sortColumn_ = -1;
    bool sortDescending_ = false;
    int lastKilled_ = -1;
    bool roundPending_ = false;   // a round's questions are with the link's worker
    bool countsPending_ = false;  // likewise the two counts alone
    std::unordered_map<int, uint32_t> lastTotals_;  // account index -> total of the last round
};
