// Message boxes with translated buttons.
#include "console/message_boxes.h"

#include <QPushButton>

#include "console/ui_text.h"

void ShowNotice(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.button(QMessageBox::Ok)->setText(Tr("OK"));
    box.exec();
}

bool AskYesNo(QWidget* parent, const QString& title, const QString& text, const char* objectName) {
    QMessageBox ask(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    ask.setObjectName(objectName);
    ask.setDefaultButton(QMessageBox::No);
    ask.button(QMessageBox::Yes)->setText(Tr("Yes"));
    ask.button(QMessageBox::No)->setText(Tr("No"));
    return ask.exec() == QMessageBox::Yes;
}
