// The Time Schedule dialog and its Time Table: edit a copy of the whole schedule list.
#pragma once

#include <vector>

#include "accounts/account.h"

class QWidget;

// Opens the dialog on schedules showing the record at index; true (and schedules replaced by
// the edited list) when it ends with OK, false with schedules unchanged otherwise.
bool RunTimeScheduleDialog(QWidget* parent, std::vector<TimeSchedule>& schedules, int index = 0);
