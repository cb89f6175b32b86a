// Message boxes of the console's dialogs.
#include "console/message_boxes.h"

// Each helper builds its box on the stack and blocks in exec, so the box is gone when the function
// returns.
void ShowNotice(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

bool AskYesNo(QWidget* parent, const QString& title, const QString& text, const char* objectName) {
    QMessageBox ask(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    ask.setObjectName(objectName);
    ask.setDefaultButton(QMessageBox::No);
    // Closing the box without choosing Yes counts as a no.
    return ask.exec() == QMessageBox::Yes;
}
