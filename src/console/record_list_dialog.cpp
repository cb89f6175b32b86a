// The shared list handling of the Time Schedule and Web Filter dialogs.
#include "console/record_list_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "accounts/account.h"
#include "console/message_boxes.h"
#include "console/record_list.h"
#include "console/ui_text.h"

// Drives a list of records, reached through the derived dialog's Model(), from an editable name
// box and a few buttons. New, Delete, choosing another name and OK all save the shown record first
// through SaveShown; the first three then move the model and call ShowEdited to refresh the
// controls. The typed name is kept in shownName_, because the box's own text changes as soon as
// another entry is picked. This constructor cannot show a record, since Model() and the field
// functions are pure virtual here; the derived dialog does that after calling Arrange.
RecordListDialog::RecordListDialog(QWidget* parent, const QString& nameLabel)
    : QDialog(parent), nameLabel_(nameLabel) {
    names_ = new QComboBox(this);
    names_->setObjectName("recordNames");
    names_->setEditable(true);
    names_->setInsertPolicy(QComboBox::NoInsert);
    names_->lineEdit()->setMaxLength(static_cast<int>(kRecordNameSize) - 1);
    names_->setMinimumWidth(240);
    connect(names_->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { shownName_ = text; });
    connect(names_, &QComboBox::activated, this, &RecordListDialog::ChooseRecord);

    new_ = new QPushButton(Tr("New"), this);
    new_->setObjectName("newRecord");
    save_ = new QPushButton(Tr("Save"), this);
    save_->setObjectName("saveRecord");
    delete_ = new QPushButton(Tr("Delete"), this);
    delete_->setObjectName("deleteRecord");
    for (QPushButton* b : {new_, save_, delete_}) b->setAutoDefault(false);
    connect(new_, &QPushButton::clicked, this, &RecordListDialog::NewRecord);
    connect(save_, &QPushButton::clicked, this, [this] { SaveShown(); });
    connect(delete_, &QPushButton::clicked, this, &RecordListDialog::DeleteRecord);
}

void RecordListDialog::Arrange(QBoxLayout* fields) {
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(nameLabel_, this));
    nameRow->addWidget(names_, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    buttons->button(QDialogButtonBox::Ok)->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &RecordListDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &RecordListDialog::reject);
    auto* buttonRow = new QHBoxLayout;
    for (QPushButton* b : {new_, save_, delete_}) buttonRow->addWidget(b);
    buttonRow->addStretch(1);
    buttonRow->addWidget(buttons);

    auto* column = new QVBoxLayout(this);
    column->addLayout(nameRow);
    column->addLayout(fields);
    column->addLayout(buttonRow);
}

std::string RecordListDialog::ShownNameText() const { return shownName_.toStdString(); }

void RecordListDialog::FillNames() {
    QSignalBlocker block(names_);
    names_->clear();
    for (const std::string& name : Model().Names()) names_->addItem(QString::fromStdString(name));
    // The edited record's own entry is the one selected (also at opening, when it need not be
    // the first): with another entry selected, the next save would give it that entry's name.
    names_->setCurrentIndex(Model().Preparing() ? -1 : Model().Edited());
    // Must follow setCurrentIndex, which puts the entry's stored name into the text and would
    // overwrite what was typed.
    names_->setEditText(shownName_);
}

void RecordListDialog::ShowEdited() {
    // Set before FillNames, which writes shownName_ into the box.
    shownName_ = QString::fromStdString(Model().ShownName());
    FillNames();
    ShowFields();
    new_->setEnabled(!Model().Preparing());
}

void RecordListDialog::TellListFull() {
    ShowNotice(this, windowTitle(),
               Tr("The list already holds %1 entries, the most it can keep. Delete one before adding "
                  "another.")
                   .arg(static_cast<int>(kMaxListRecords)));
}

bool RecordListDialog::SaveShown() {
    // A false result is taken to mean a full list; the record stays on screen and the callers stop
    // there.
    if (!StoreFields(shownName_.toStdString())) {
        TellListFull();
        return false;
    }
    // Shown again as stored, so that a text cut to its field is seen cut.
    ShowEdited();
    new_->setEnabled(true);
    return true;
}

void RecordListDialog::NewRecord() {
    // Saving turns a prepared record into a real one. If it takes the last free place, New() below
    // refuses and the saved record stays shown.
    if (!SaveShown()) return;
    if (!Model().New()) {
        TellListFull();
        return;
    }
    ShowEdited();
}

void RecordListDialog::ChooseRecord(int index) {
    if (index < 0 || index == Model().Edited()) {
        FillNames();  // the same record: its name as typed stays
        return;
    }
    // A save replaces in place or appends at the end, so index still names the chosen record. With
    // three records and a fourth being prepared, choosing 1 stores the new one at 3 and then shows
    // 1.
    if (!SaveShown()) return;
    Model().Select(index);
    ShowEdited();
}

void RecordListDialog::DeleteRecord() {
    // The model's Delete does nothing while a record is being prepared, so the record is stored
    // first and then removed.
    if (!SaveShown()) return;
    Model().Delete();
    ShowEdited();
}

void RecordListDialog::accept() {
    // When the record does not fit, the dialog stays open so that the input is not lost.
    if (!SaveShown()) return;
    QDialog::accept();
}
