// Placeholder until the dialog lands; replaced by its own file.
#include <QApplication>
#include <QString>

#include "console/log_analysis_dialog.h"

void RunLogAnalysisDialog(QWidget*) { QApplication::beep(); }
