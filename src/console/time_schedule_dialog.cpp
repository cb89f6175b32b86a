// The Time Schedule dialog's widgets: the days of the shown schedule and their Time Tables.
#include "console/time_schedule_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "console/schedule_values.h"
#include "console/time_table_dialog.h"
#include "console/ui_text.h"

namespace {

// Shows one schedule of a list at a time, with a text field and a button for each weekday.
// ShowFields and StoreFields move the texts between record and fields, while the masks travel
// beside them in masks_. EditDay hands one day's text and mask to a TimeTableDialog and puts both
// back when it is accepted. RunTimeScheduleDialog runs all this on a copy of the caller's list and
// replaces that list only after OK.
constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

}  // namespace

TimeScheduleDialog::TimeScheduleDialog(QWidget* parent, std::vector<TimeSchedule> schedules, int index)
    : RecordListDialog(parent, Tr("Time Schedule Name")),
      list_(std::move(schedules), index, "TimeSchedule-%d", DefaultTimeSchedule) {
    setObjectName("timeScheduleDialog");
    setWindowTitle(Tr("Time Schedule"));
    auto* grid = new QGridLayout;
    for (int d = 0; d < 7; ++d) {
        auto* field = new QLineEdit(this);
        field->setObjectName(QString("day%1").arg(d));
        field->setMaxLength(static_cast<int>(kFilterTextSize) - 1);
        field->setMinimumWidth(300);
        auto* button = new QPushButton("...", this);
        button->setObjectName(QString("editDay%1").arg(d));
        // Push buttons in a dialog are auto-default unless told otherwise; this keeps Enter from
        // opening a Time Table.
        button->setAutoDefault(false);
        button->setMaximumWidth(30);
        // d is captured by value because the loop variable is gone by the time of a click.
        connect(button, &QPushButton::clicked, this, [this, d] { EditDay(d); });
        grid->addWidget(new QLabel(Tr(kDayNames[d]), this), d, 0);
        grid->addWidget(field, d, 1);
        grid->addWidget(button, d, 2);
        days_[static_cast<std::size_t>(d)] = field;
        dayButtons_[static_cast<std::size_t>(d)] = button;
    }
    auto* fields = new QVBoxLayout;
    fields->addLayout(grid);
    Arrange(fields);
    ShowEdited();
}

bool TimeScheduleDialog::StoreFields(const std::string& name) {
    // Works on a copy of the stored record, so members without a field here keep their values.
    TimeSchedule shown = list_.Shown();
    StoreFieldText(shown.Name, name);
    for (std::size_t d = 0; d < 7; ++d) {
        StoreFieldText(shown.Ranges[d], days_[d]->text().toStdString());
        shown.Mask[d] = masks_[d];
    }
    return list_.Save(shown);
}

void TimeScheduleDialog::ShowFields() {
    const TimeSchedule& shown = list_.Shown();
    for (std::size_t d = 0; d < 7; ++d) {
        // strnlen stops at the end of the array, so a field filled to its last byte without a NUL
        // is not read past.
        days_[d]->setText(QString::fromUtf8(
            shown.Ranges[d], static_cast<qsizetype>(::strnlen(shown.Ranges[d], sizeof shown.Ranges[d]))));
        masks_[d] = shown.Mask[d];
    }
}

void TimeScheduleDialog::EditDay(int day) {
    const auto d = static_cast<std::size_t>(day);
    // Starts from the text now in the field, not from the stored record, so typing not yet stored
    // carries over.
    TimeTableDialog table(this, days_[d]->text().toStdString(), masks_[d]);
    table.setWindowTitle(Tr("Time Table") + " - " + Tr(kDayNames[d]));
    if (table.exec() != QDialog::Accepted) return;
    // Only the field and masks_ change here; the record gets them when StoreFields runs.
    days_[d]->setText(QString::fromStdString(table.DayText()));
    masks_[d] = table.Mask();
}

bool RunTimeScheduleDialog(QWidget* parent, std::vector<TimeSchedule>& schedules, int index,
                           RecordListOutcome* outcome) {
    TimeScheduleDialog dialog(parent, schedules, index);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Read while list_ is still as the dialog left it, before the records are taken.
    if (outcome) *outcome = dialog.Outcome();
    schedules = dialog.TakeSchedules();
    return true;
}
