// Line chart options.
#include "console/chart_options_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QHBoxLayout>

#include "config/settings.h"
#include "console/number_text.h"
#include "console/ui_text.h"

// Edits the two upper limits of the line chart. The fields are filled from freshly loaded
// settings, and OK puts them back into gSettings and saves the file at once, while Cancel changes
// nothing. Bandwidth is kept in units 1024 times smaller than those shown, so it is divided on the
// way in and multiplied on the way out.
ChartOptionsDialog::ChartOptionsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("chartOptionsDialog");
    setWindowTitle(Tr("Line Chart Options"));
    // Must come before the fields are made, because they take their text from gSettings once and
    // do not follow it afterwards.
    gSettings.Load();
    connections_ = new QLineEdit(QString::number(gSettings.MaximumConnectionsChart), this);
    connections_->setObjectName("connectionsMaximum");
    // Whole-number division: 1048576 shows as 1024, and a remainder below 1024 is dropped.
    bandwidth_ = new QLineEdit(QString::number(gSettings.MaximumBandwidthChart / 1024), this);
    bandwidth_->setObjectName("bandwidthMaximum");
    for (QLineEdit* f : {connections_, bandwidth_}) f->setMaxLength(10);
    auto* form = new QFormLayout(this);
    form->addRow(Tr("Connections Maximum"), connections_);
    auto* row = new QHBoxLayout;
    row->addWidget(bandwidth_);
    row->addWidget(new QLabel(Tr("k byte"), this));
    form->addRow(Tr("Bandwidth Maximum"), row);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    box->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    box->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    connect(box, &QDialogButtonBox::accepted, this, &ChartOptionsDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &ChartOptionsDialog::reject);
    form->addRow(box);
}

void ChartOptionsDialog::accept() {
    gSettings.MaximumConnectionsChart = TextToInt(connections_->text().toStdString());
    // Widened before the multiplication, so that a large entry is not multiplied as an int:
    // 4194304 times 1024 is 4294967296, which needs more than 32 bits.
    gSettings.MaximumBandwidthChart = static_cast<long>(TextToInt(bandwidth_->text().toStdString())) * 1024;
    // A failed save is reported with the file's path, but the dialog still closes and the new
    // limits stay in memory.
    if (!gSettings.Save())
        QMessageBox::critical(this, Tr("Qorvane"), Tr("The settings could not be saved to the file:") + "\n\n" +
                                                       QString::fromStdString(Settings::IniPath()));
    QDialog::accept();
}

void RunChartOptionsDialog(QWidget* parent) {
    ChartOptionsDialog dialog(parent);
    dialog.exec();
}
