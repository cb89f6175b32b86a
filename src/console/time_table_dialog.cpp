// The Time Table's widgets, bound to the day text and mask of schedule_values.
#include "console/time_table_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/ui_text.h"

namespace {

// Edits one day's hours and services as check boxes. The constructor decodes the day text into the
// hour boxes and the mask into the service boxes; accept encodes them back into dayText_ and
// mask_. Until accept runs, those two members hold the values passed in, so Cancel leaves them
// untouched.
constexpr int kHoursPerRow = 6;

}  // namespace

TimeTableDialog::TimeTableDialog(QWidget* parent, const std::string& dayText, uint32_t mask)
    : QDialog(parent), dayText_(dayText), mask_(mask) {
    setObjectName("timeTableDialog");
    setWindowTitle(Tr("Time Table"));

    const HourBoxes checked = HourBoxesFromDayText(dayText);
    auto* hourGrid = new QGridLayout;
    // Boxes are named by the hour's end and so count from 1, while the arrays count from 0: the
    // box 01:00 sits at index 0 and stands for 00:00 to 01:00.
    for (int h = 1; h <= kHourBoxCount; ++h) {
        auto* box = new QCheckBox(QString::asprintf("%02d:00", h), this);
        box->setObjectName(QString::asprintf("hour%02d", h));
        box->setChecked(checked[static_cast<std::size_t>(h - 1)]);
        // Hour 8 lands in row 1, column 1, since 7 / 6 = 1 and 7 % 6 = 1.
        hourGrid->addWidget(box, (h - 1) / kHoursPerRow, (h - 1) % kHoursPerRow);
        hours_[static_cast<std::size_t>(h - 1)] = box;
    }

    auto* selectAll = new QPushButton(Tr("Select All"), this);
    selectAll->setObjectName("selectAllHours");
    auto* unselectAll = new QPushButton(Tr("Unselect All"), this);
    unselectAll->setObjectName("unselectAllHours");
    // Without this, Enter on a focused button could change all the hours at once.
    for (QPushButton* b : {selectAll, unselectAll}) b->setAutoDefault(false);
    connect(selectAll, &QPushButton::clicked, this, [this] { CheckAllHours(true); });
    connect(unselectAll, &QPushButton::clicked, this, [this] { CheckAllHours(false); });
    auto* selection = new QHBoxLayout;
    selection->addWidget(selectAll);
    selection->addWidget(unselectAll);
    selection->addStretch(1);

    auto* applyGroup = new QGroupBox(Tr("Apply To:"), this);
    auto* applyRow = new QHBoxLayout(applyGroup);
    const ApplyToChecks services = ApplyToChecksFromMask(mask);
    // Index i links a label in kApplyToBoxes, its check in services and its box in applyTo_;
    // accept relies on the same order when it reads the boxes back.
    for (std::size_t i = 0; i < kApplyToBoxes.size(); ++i) {
        auto* box = new QCheckBox(Tr(kApplyToBoxes[i].english), applyGroup);
        // Built from the English label, so the object name does not change with the language.
        box->setObjectName(QString("applyTo") + kApplyToBoxes[i].english);
        box->setChecked(services[i]);
        applyRow->addWidget(box);
        applyTo_[i] = box;
    }
    // News connections are not told apart by schedules; the box is kept hidden.
    auto* news = new QCheckBox(Tr("News"), applyGroup);
    // This box is not entered in applyTo_, so accept does not read it and it has no effect on the
    // mask.
    news->setObjectName("applyToNews");
    news->hide();
    applyRow->addWidget(news);

    auto* tip =
        new QLabel(Tr("Each box permits the hour that ends at its time; the checked hours apply to the "
                      "services checked below."),
                   this);
    tip->setObjectName("timeTableTip");
    tip->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Qt would otherwise label the standard buttons from its own translations instead of the
    // language file.
    buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TimeTableDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TimeTableDialog::reject);

    auto* column = new QVBoxLayout(this);
    column->addLayout(hourGrid);
    column->addLayout(selection);
    column->addWidget(applyGroup);
    column->addWidget(tip);
    column->addWidget(buttons);
}

// Changes the boxes only; dayText_ follows in accept, so Cancel still discards the selection.
void TimeTableDialog::CheckAllHours(bool on) {
    for (QCheckBox* box : hours_) box->setChecked(on);
}

// Stores the results before closing, because the opener reads DayText and Mask once exec returns.
// The text is rebuilt from the boxes even when nothing was changed, so it comes back in the form
// DayTextFromHourBoxes writes.
void TimeTableDialog::accept() {
    HourBoxes boxes{};
    for (std::size_t i = 0; i < boxes.size(); ++i) boxes[i] = hours_[i]->isChecked();
    ApplyToChecks services{};
    for (std::size_t i = 0; i < services.size(); ++i) services[i] = applyTo_[i]->isChecked();
    dayText_ = DayTextFromHourBoxes(boxes);
    mask_ = MaskFromApplyToChecks(services);
    QDialog::accept();
}
