// The Time Schedule dialog and its Time Table: edit a copy of the whole schedule list.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "accounts/account.h"
#include "console/record_list.h"
#include "console/record_list_dialog.h"

class QLineEdit;
class QPushButton;
class QWidget;

class TimeScheduleDialog : public RecordListDialog {
    Q_OBJECT
  public:
    TimeScheduleDialog(QWidget* parent, std::vector<TimeSchedule> schedules, int index);
    // The edited list, for the opener after OK.
    std::vector<TimeSchedule> TakeSchedules() { return list_.TakeRecords(); }
    const std::vector<TimeSchedule>& Schedules() const { return list_.Records(); }

    // day 0 = Sunday ... 6 = Saturday.
    QLineEdit* DayField(int day) const { return days_[static_cast<std::size_t>(day)]; }
    QPushButton* DayButton(int day) const { return dayButtons_[static_cast<std::size_t>(day)]; }
    uint32_t DayMask(int day) const { return masks_[static_cast<std::size_t>(day)]; }
    // The day's "...": the Time Table on the day's text and mask; its OK replaces both.
    void EditDay(int day);

    RecordListOutcome Outcome() const { return {list_.PositionsOfOriginals(), list_.Edited()}; }

  protected:
    RecordListModel& Model() override { return list_; }
    bool StoreFields(const std::string& name) override;
    void ShowFields() override;

  private:
    RecordList<TimeSchedule> list_;
    std::array<QLineEdit*, 7> days_{};
    std::array<QPushButton*, 7> dayButtons_{};
    // The shown record's masks: a day's mask has no control of its own.
    std::array<uint32_t, 7> masks_{};
};

// Opens the dialog on schedules showing the record at index; true (and schedules replaced by
// the edited list) when it ends with OK, false with schedules unchanged otherwise.
// outcome (when given) receives where the records went and which one was shown at OK.
bool RunTimeScheduleDialog(QWidget* parent, std::vector<TimeSchedule>& schedules, int index = 0,
                           RecordListOutcome* outcome = nullptr);
