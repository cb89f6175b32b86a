// Placeholder until the dialog lands; replaced by its own file.
#include <QApplication>
#include <QString>

#include "console/time_schedule_dialog.h"

bool RunTimeScheduleDialog(QWidget*, std::vector<TimeSchedule>&, int) { return false; }
