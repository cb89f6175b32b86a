// The Log analysis dialog: reads a daily request-log file, filters and sorts its lines and
// exports them as an HTML report.
#pragma once

class QWidget;

void RunLogAnalysisDialog(QWidget* parent);
