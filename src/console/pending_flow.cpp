// Placeholder until the dialog lands; replaced by its own file.
#include <QApplication>
#include <QString>

#include "console/flow_stats.h"

void OpenFlowStats(EngineLink*) { QApplication::beep(); }
