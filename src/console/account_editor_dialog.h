// The Account editor: one account's fields, limits, services, filter, schedule and expiry, on
// the Account manager's copies of the three lists.
#pragma once

#include <QDialog>
#include <vector>

#include "accounts/account.h"
#include "console/account_list_values.h"
#include "console/record_list.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;

class AccountEditorDialog : public QDialog {
    Q_OBJECT
  public:
    // index: the account to edit, or the list length for a new one; authType: the
    // identification preset of a new account.
    AccountEditorDialog(std::vector<Account> accounts, std::vector<TimeSchedule> schedules,
                        std::vector<WebFilterRecord> filters, int index, int authType,
                        QWidget* parent = nullptr);

    const std::vector<Account>& Accounts() const { return accounts_; }
    const std::vector<TimeSchedule>& Schedules() const { return schedules_; }
    const std::vector<WebFilterRecord>& Filters() const { return filters_; }
    int Index() const { return index_; }
    // Whether records deleted with an "E" button moved the filter or schedule indexes of
    // accounts of the list (the manager then takes the whole list when the editor saves).
    bool RecordsRenumbered() const { return recordsRenumbered_; }

    // The buttons' actions, also used by tests. Each validates first; false (message shown,
    // nothing stored) when the fields are refused.
    bool Save();
    bool SaveAndNew();
    void accept() override;
    // "?": the Get Address dialog for the IP and MAC fields.
    void OpenGetAddress();
    void EditFilters();
    void EditSchedules();
    // The problem the last refused save showed (kNone after a good one).
    EditorProblem LastProblem() const { return lastProblem_; }

    QLineEdit* NameField() const { return name_; }
    QLineEdit* PasswordField() const { return password_; }
    QLineEdit* IpField() const { return ip_; }
    QLineEdit* MacField() const { return mac_; }
    QCheckBox* PasswordBox() const { return usePassword_; }
    QCheckBox* IpBox() const { return useIp_; }
    QCheckBox* MacBox() const { return useMac_; }
    QCheckBox* GroupBox() const { return asGroup_; }
    QCheckBox* BelongsBox() const { return belongs_; }
    QComboBox* GroupList() const { return groups_; }
    QCheckBox* EnableBox() const { return enable_; }
    QSpinBox* Connections() const { return maxConn_; }
    QSpinBox* Bandwidth() const { return bandWidth_; }
    QCheckBox* ServiceBox(int i) const { return services_[i]; }

  signals:
    // An account of the list was stored (its index): one for the saved account and one for
    // each group member it changed, then saveDone once, after which the manager takes the
    // schedule and filter lists over.
    void accountSaved(int index);
    void saveDone();

  private:
    void BuildControls();
    void ShowValues(const EditorValues& values);
    EditorValues ReadControls() const;
    void StartNew();
    void UpdateEnables();
    void OnGroupChosen();
    void FillRecordLists();
    // After an "E" dialog's OK: list keeps (or, with none chosen, takes) the record it names.
    void ShowEditedRecords(QComboBox* list, int chosenBefore, const RecordListOutcome& outcome);

    std::vector<Account> accounts_;
    std::vector<TimeSchedule> schedules_;
    std::vector<WebFilterRecord> filters_;
    int index_;
    int authType_;
    EditorProblem lastProblem_ = EditorProblem::kNone;
    bool recordsRenumbered_ = false;

    QLineEdit* name_;
    QCheckBox* usePassword_;
    QLineEdit* password_;
    QCheckBox* useIp_;
    QLineEdit* ip_;
    QPushButton* ipLookup_;
    QCheckBox* useMac_;
    QLineEdit* mac_;
    QPushButton* macLookup_;
    QCheckBox* belongs_;
    QComboBox* groups_;
    QCheckBox* asGroup_;
    QCheckBox* enable_;
    QSpinBox* maxConn_;
    QSpinBox* bandWidth_;
    QCheckBox* services_[7];
    QCheckBox* useFilter_;
    QComboBox* filterList_;
    QPushButton* editFilter_;
    QCheckBox* useSchedule_;
    QComboBox* scheduleList_;
    QPushButton* editSchedule_;
    QCheckBox* autoDisable_;
    QDateEdit* date_;
    QTimeEdit* time_;
    QPushButton* new_;
};
