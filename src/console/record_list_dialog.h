// The part the Time Schedule and Web Filter dialogs share: the editable list of record names and
// the "New", "Save", "Delete", "OK", "Cancel" buttons, driving a RecordList.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

class QBoxLayout;
class QComboBox;
class QPushButton;
class RecordListModel;

class RecordListDialog : public QDialog {
    Q_OBJECT
  public:
    // The buttons' and the name list's actions, also used by tests.
    // Stores the shown fields; false (and a message) when the list has no room for a new record.
    bool SaveShown();
    void NewRecord();
    void DeleteRecord();
    void ChooseRecord(int index);
    void accept() override;

    QComboBox* NameBox() const { return names_; }
    QPushButton* NewButton() const { return new_; }

  protected:
    RecordListDialog(QWidget* parent, const QString& nameLabel);
    // Lays the name row above fields and the buttons below them; called once by the dialog.
    void Arrange(QBoxLayout* fields);
    // Shows the edited record (or the prepared one): the name list, the fields, the New button.
    void ShowEdited();
    // The name as the user left it in the name list's text.
    std::string ShownNameText() const;

    virtual RecordListModel& Model() = 0;
    // Stores the fields shown, under name, at the edited index or as a new record.
    virtual bool StoreFields(const std::string& name) = 0;
    // Puts the edited record's fields (not its name) into the controls.
    virtual void ShowFields() = 0;

  private:
    void FillNames();
    void TellListFull();

    QComboBox* names_;
    QString nameLabel_;
    QPushButton* new_;
    QPushButton* save_;
    QPushButton* delete_;
    // The name of the record shown as typed: the name list's text already shows the chosen name
    // when its selection changes, but the record left must be saved with its own.
    QString shownName_;
};
