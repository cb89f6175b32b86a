// The Account manager: the access mode, the identification preset, the system users, and the
// list of accounts, on copies of the account store's lists that only OK puts back.
#pragma once

#include <QDialog>
#include <vector>

#include "accounts/account.h"
#include "console/account_list_values.h"

class EngineLink;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class ClickLabel;

class AccountManagerDialog : public QDialog {
    Q_OBJECT
  public:
    // link: the channel's worker for Send Message, Flow Stats and the save (may be null).
    explicit AccountManagerDialog(EngineLink* link, QWidget* parent = nullptr);

    const std::vector<Account>& Accounts() const { return accounts_; }
    const std::vector<TimeSchedule>& Schedules() const { return schedules_; }
    const std::vector<WebFilterRecord>& Filters() const { return filters_; }

    // The buttons' actions, also used by tests.
    void NewAccount();
    void EditAccount();
    // Removes the selected rows' accounts; confirmed skips the question.
    void DeleteAccounts(bool confirmed);
    void SelectAll();
    void SortByColumn(int column);
    void OpenAutoScan();
    void OpenWebFilters();
    void OpenSchedules();
    void OpenFlowStats();
    // Import and export without their file dialogs; false (message shown) on failure, and an
    // import of a file that is not an accounts file changes nothing.
    bool ImportFrom(const QString& path);
    bool ExportTo(const QString& path);
    // The "User Count:" double-click: MACAddress.txt in the program directory, then the folder.
    bool WriteMacList(bool openFolder = true);
    void accept() override;

    // For tests: the account index of each row in the order shown, and the row of an index.
    std::vector<int> RowIndexes() const;
    QTreeWidget* List() const { return list_; }
    QComboBox* Category() const { return category_; }
    QComboBox* AuthTypeList() const { return authType_; }
    QCheckBox* SystemUsersBox() const { return systemUsers_; }
    QLineEdit* DomainField() const { return domain_; }
    ClickLabel* CountLabel() const { return count_; }
    QPushButton* Button(const char* name) const;
    // Adds one machine found by Auto Scan (called on this thread).
    void AddScanned(uint32_t address, const std::string& computerName, const std::string& mac);

  private:
    void BuildControls();
    void ShowOptions();
    void FillList();
    QTreeWidgetItem* MakeRow(int index) const;
    void RefreshRow(int index);
    void RefreshAllRows();
    void UpdateCount();
    void UpdateEnables();
    void OnSystemUsersToggled(bool on);
    void SendMessageToFocused();
    void ImportChosen();
    void ExportChosen();
    void TakeStore();
    void SaveWidths();
    void OpenEditor(int index);

    EngineLink* link_;
    std::vector<Account> accounts_;
    std::vector<TimeSchedule> schedules_;
    std::vector<WebFilterRecord> filters_;
    int sortColumn_ = -1;
    bool sortAscending_ = true;

    QComboBox* category_;
    QComboBox* authType_;
    QCheckBox* systemUsers_;
    QLineEdit* domain_;
    QTreeWidget* list_;
    ClickLabel* count_;
};

void RunAccountManagerDialog(QWidget* parent, EngineLink* link);
