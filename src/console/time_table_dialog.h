// The Time Table: one day of a time schedule as 24 hour boxes and the services it applies to.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <string>

#include "console/schedule_values.h"

class QCheckBox;

class TimeTableDialog : public QDialog {
    Q_OBJECT
  public:
    // Shows the day text's hours and the mask's services.
    TimeTableDialog(QWidget* parent, const std::string& dayText, uint32_t mask);
    // Builds the day text and the mask from the boxes, then closes with OK.
    void accept() override;
    const std::string& DayText() const { return dayText_; }
    uint32_t Mask() const { return mask_; }

    // hour 1..24: the box labelled "%02d:00" of hour.
    QCheckBox* HourBox(int hour) const { return hours_[static_cast<std::size_t>(hour - 1)]; }
    QCheckBox* ApplyToBoxAt(std::size_t i) const { return applyTo_[i]; }
    void CheckAllHours(bool on);

  private:
    std::array<QCheckBox*, kHourBoxCount> hours_{};
    std::array<QCheckBox*, kApplyToBoxes.size()> applyTo_{};
    std::string dayText_;
    uint32_t mask_;
};
