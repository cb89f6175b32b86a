// The Line chart options dialog: the two maxima of the chart.
#pragma once

#include <QDialog>

class QLineEdit;

class ChartOptionsDialog : public QDialog {
    Q_OBJECT
public:
    // Reloads the main INI file and shows the maxima (the bandwidth in kilobytes).
    explicit ChartOptionsDialog(QWidget* parent = nullptr);
    // Stores both numbers (leading-digits rule) and saves the main INI file.
    void accept() override;
    QLineEdit* Connections() const { return connections_; }
    QLineEdit* Bandwidth() const { return bandwidth_; }

private:
    QLineEdit* connections_;
    QLineEdit* bandwidth_;
};

void RunChartOptionsDialog(QWidget* parent);
