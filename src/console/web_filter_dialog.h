// The Web Filter dialog: edits a copy of the whole web-filter list.
#pragma once

#include <vector>

#include "accounts/account.h"
#include "console/record_list.h"
#include "console/record_list_dialog.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

class WebFilterDialog : public RecordListDialog {
    Q_OBJECT
  public:
    WebFilterDialog(QWidget* parent, std::vector<WebFilterRecord> filters, int index);
    std::vector<WebFilterRecord> TakeFilters() { return list_.TakeRecords(); }
    const std::vector<WebFilterRecord>& Filters() const { return list_.Records(); }

    QCheckBox* SiteBox() const { return siteBox_; }
    QRadioButton* PermitButton() const { return permit_; }
    QRadioButton* ForbidButton() const { return forbid_; }
    QLineEdit* SiteText() const { return siteText_; }
    QPushButton* SiteFileButton() const { return siteFile_; }
    QCheckBox* UrlBox() const { return urlBox_; }
    QLineEdit* UrlText() const { return urlText_; }
    QCheckBox* ContentBox() const { return contentBox_; }
    QLineEdit* ContentText() const { return contentText_; }
    // "...": an open dialog whose chosen file's full path becomes the site text.
    void ChooseSiteFile();

    RecordListOutcome Outcome() const { return {list_.PositionsOfOriginals(), list_.Edited()}; }

  protected:
    RecordListModel& Model() override { return list_; }
    bool StoreFields(const std::string& name) override;
    void ShowFields() override;

  private:
    void ApplyEnableRules();

    RecordList<WebFilterRecord> list_;
    QCheckBox* siteBox_;
    QRadioButton* permit_;
    QRadioButton* forbid_;
    QLineEdit* siteText_;
    QPushButton* siteFile_;
    QCheckBox* urlBox_;
    QLineEdit* urlText_;
    QCheckBox* contentBox_;
    QLineEdit* contentText_;
};

// Opens the dialog on filters showing the record at index; true (and filters replaced by the
// edited list) when it ends with OK, false with filters unchanged otherwise.
// outcome (when given) receives where the records went and which one was shown at OK.
bool RunWebFilterDialog(QWidget* parent, std::vector<WebFilterRecord>& filters, int index = 0,
                        RecordListOutcome* outcome = nullptr);
