// Placeholder until the dialog lands; replaced by its own file.
#include <QApplication>
#include <QString>

#include "console/send_message_dialog.h"

void RunSendMessageDialog(QWidget*, EngineLink*, const QString&) { QApplication::beep(); }
